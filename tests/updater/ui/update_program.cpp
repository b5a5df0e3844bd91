// The Update program as it runs, with its boxes answered: for the tests that
// see what it starts when it ends.
//   update_program PROGRAM-DIR CACHE-DIR [--press] [--restart | --restart-monitoring]
// --press presses "升级程序" at once; when the window is still open afterwards
// (a failed update), "退出程序" is pressed and Yes answered. Without it the
// user leaves at once. Each box's text is printed.
#include "support/TestSupport.h"
#include "updater/ui/Frm_Main.h"
#include "updater/ui/UpdateProgram.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace quorix;
using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    test::RecordingMessageBoxes boxes;
    // Questions are answered Yes.
    boxes.onShow = [](const MessageBoxRequest &request) {
        std::printf("box: %s\n", qPrintable(QString(request.text).replace(QLatin1Char('\r'), QLatin1Char(' '))));
        std::fflush(stdout);
    };
    const bool press = args.contains(QStringLiteral("--press"));
    QTimer::singleShot(0, [press] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<TFrm_Main *>(w);
            if (!window)
                continue;
            if (press)
                window->findChild<QPushButton *>(QStringLiteral("btn_Update"))->click();
            if (window->isVisible())
                window->findChild<QPushButton *>(QStringLiteral("Btn_Cancel"))->click();
        }
    });
    return RunUpdateProgram(UpdaterSettings{args[1], args[2], TransferTimeouts{5000ms, 5s}}, args);
}
