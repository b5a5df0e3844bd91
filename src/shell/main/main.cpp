#include "callerinfo/ui/AddrBookDialogs.h"
#include "callid/line/SystemLineService.h"
#include "callid/line/ui/WidgetLineConfigDialogs.h"
#include "platform/Error.h"
#include "platform/FileVersion.h"
#include "platform/Installed.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/TerminationSignals.h"
#include "platform/UpdateFolder.h"
#include "platform/ui/QtSoundPlayer.h"
#include "platform/ui/QtTranslations.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "shell/ProductInfo.h"
#include "shell/SingleInstance.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MainFormImages.h"

#include <QApplication>
#include <QTimer>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    if (quorix::PrintVersionIfAsked(argc, argv, "Quorix"))
        return 0;
    QApplication app(argc, argv);
    quorix::InstallChineseQtTranslations();
    quorix::WidgetMessageBoxes boxes(quorix::ProgramTitle());
    const quorix::ScopedInstall<quorix::IMessageBoxes> boxesInstalled(&boxes);

    // Held until the process ends; named after the program file, whose name is
    // still the application's title at this point.
    QString refusal;
    const std::unique_ptr<quorix::CSingleInstance> mark =
        quorix::ClaimSingleInstance(QCoreApplication::applicationFilePath(), &refusal);
    if (!mark) {
        // The running copy comes forward; only one that does not answer is told about.
        if (!quorix::AskRunningCopyForward(QCoreApplication::applicationFilePath()))
            quorix::showMessage(refusal, QString(), quorix::MsgIcon::Error);
        return 0;
    }

    // An update cut short (killed, power lost) is undone before its files are
    // used; an installed package is never updated by itself. Its user gets the
    // settings and data folders, filled from the shipped defaults.
    const quorix::ProgramLayout layout = quorix::CurrentLayout();
    if (layout.Role == quorix::ProgramFolderRole::Portable) {
        const quorix::UpdateRestoreResult restored = quorix::FinishInterruptedUpdate(layout.ProgramDir);
        if (!restored.Problem.isEmpty())
            quorix::showMessage(restored.Problem, QString(), quorix::MsgIcon::Error);
    }
    QString folderProblem;
    if (!quorix::PrepareUserFolders(layout, &folderProblem))
        quorix::showMessage(folderProblem, QString(), quorix::MsgIcon::Error);

    // The desktop matches the windows to the installed entry by the window class
    // (X11) or the entry's name (Wayland), also for a renamed program file.
    QApplication::setApplicationName(quorix::WindowClass());
    QGuiApplication::setDesktopFileName(quorix::DesktopId());
    // The window hides in the notification area; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    quorix::QtSoundPlayer sound;
    const quorix::ScopedInstall<quorix::ISoundPlayer> soundInstalled(&sound);
    quorix::WidgetAddrBookDialogs addrBookDialogs;
    const quorix::ScopedInstall<quorix::IAddrBookDialogs> addrBookInstalled(&addrBookDialogs);
    quorix::WidgetLineConfigDialogs lineConfigDialogs;
    const quorix::ScopedInstall<quorix::ILineConfigDialogs> lineConfigInstalled(&lineConfigDialogs);

    int rc = 0;
    try {
        quorix::MainFormParts parts;
        parts.LineService = quorix::createStandardLineService();
        quorix::TMainForm form(std::move(parts));
        QObject::connect(&form, &quorix::TMainForm::formClosed, &app, &QCoreApplication::quit);
        // Every window's icon, set once the main window is on the screen: the
        // desktop's copy of it is made from every size, which would hold the window up.
        QObject::connect(&form, &quorix::TMainForm::firstShown, &form,
                         [&form] { QApplication::setWindowIcon(form.windowIcon()); });
        // Logout and shutdown end the program as "退出" does: calls logged,
        // lines closed, the extension unregistered.
        quorix::TerminationSignals termination;
        QObject::connect(&termination, &quorix::TerminationSignals::endRequested, &form,
                         &quorix::TMainForm::EndOnRequest, Qt::QueuedConnection);
        quorix::CForwardRequests forward(*mark);
        QObject::connect(&forward, &quorix::CForwardRequests::forwardRequested, &form,
                         &quorix::TMainForm::BringForward);
        form.show();
        // Started again by the updater while it was monitoring: monitor again.
        if (QCoreApplication::arguments().contains(QStringLiteral("--monitor")))
            QTimer::singleShot(0, &form, &quorix::TMainForm::onAutoStartTimeout);
        rc = QApplication::exec();
    } catch (const quorix::Error &e) {
        quorix::showMessage(e.message(), QString(), quorix::MsgIcon::Error);
        rc = 1;
    } catch (const std::exception &e) {
        quorix::showMessage(QString::fromUtf8(e.what()), QString(), quorix::MsgIcon::Error);
        rc = 1;
    }
    return rc;
}
