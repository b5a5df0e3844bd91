/*
 * Drives the line settings dialog from end to end as a user would: open it, type, press a button,
 * then look at what was kept. The edit call blocks while its dialog is up, so a test first queues
 * its typing with onDialog and then makes the call that opens the dialog. Two tests call the
 * dialogs object directly with their own fields. The other two install it for a LocalLineService
 * with one provider and read the result back from sysset.ini.
 */
#include "callid/line/LocalLineService.h"
#include "callid/line/sip/SipLineProvider.h"
#include "callid/line/ui/WidgetLineConfigDialogs.h"
#include "callid/line/yac/YacLineProvider.h"
#include "platform/DataProtection.h"
#include "platform/Installed.h"
#include "platform/PrivateProfile.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>
#include <optional>

#include <functional>

using namespace quorix;

namespace {

// Works on the next modal dialog once it is up.
void onDialog(std::function<void(QDialog *)> work)
{
    // Has to be queued before the blocking call that opens the dialog, since the dialog's own
    // event loop is what runs it. With no modal dialog up yet it queues itself again, and so keeps
    // trying as long as events are processed.
    QTimer::singleShot(0, [work] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            onDialog(work);
            return;
        }
        work(dialog);
    });
}

void press(QDialog *dialog, QDialogButtonBox::StandardButton which)
{
    // click() runs the connected slots before it returns, so a caller can look at the dialog's
    // state right after the press.
    dialog->findChild<QDialogButtonBox *>()->button(which)->click();
}

// A check that refuses nothing: it gives back no refusal text, so edit takes whatever was typed.
QString takeAll(const QList<LineConfigField> &) { return QString(); }

} // namespace

class TestLineConfigDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editsAndCancels();
    void refusedValuesAreShownAndKept();
    void yacSettingsThroughTheDialog();
    void sipPasswordMaskedAndStoredProtected();
};

void TestLineConfigDialog::editsAndCancels()
{
    WidgetLineConfigDialogs dialogs;
    // Key, label and value. The key is also the object name of the field's line edit, which is how
    // the queued work finds it.
    QList<LineConfigField> fields{{QStringLiteral("HOST"), QStringLiteral("服务器地址:"), QStringLiteral("a")},
                                  {QStringLiteral("PORT"), QStringLiteral("端口:"), QStringLiteral("3333")}};
    QString title;
    onDialog([&title](QDialog *d) {
        title = d->windowTitle();
        QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("HOST"))->text(), QStringLiteral("a"));
        d->findChild<QLineEdit *>(QStringLiteral("HOST"))->setText(QStringLiteral("ncid.local"));
        press(d, QDialogButtonBox::Ok);
    });
    QVERIFY(dialogs.edit(nullptr, QStringLiteral("NCID服务器设置"), fields, takeAll));
    QCOMPARE(title, QStringLiteral("NCID服务器设置"));
    // The typed host is written back into the caller's list, while the untouched port keeps the
    // value it came with.
    QCOMPARE(fields[0].value, QStringLiteral("ncid.local"));
    QCOMPARE(fields[1].value, QStringLiteral("3333"));

    onDialog([](QDialog *d) {
        d->findChild<QLineEdit *>(QStringLiteral("PORT"))->setText(QStringLiteral("1"));
        press(d, QDialogButtonBox::Cancel);
    });
    // Cancel makes edit return false and leaves the list alone: the typed 1 is dropped and the
    // port is still 3333.
    QVERIFY(!dialogs.edit(nullptr, QStringLiteral("x"), fields, takeAll));
    QCOMPARE(fields[1].value, QStringLiteral("3333"));
}

void TestLineConfigDialog::refusedValuesAreShownAndKept()
{
    test::RecordingMessageBoxes boxes;
    WidgetLineConfigDialogs dialogs;
    QList<LineConfigField> fields{{QStringLiteral("PORT"), QStringLiteral("端口:"), QStringLiteral("3333")}};
    const QString refusal = QStringLiteral("端口必须是1到65535之间的数字");
    QStringList checked;
    // Notes each value it is asked about, so the test can tell how often and with what the dialog
    // consulted it. It refuses 0 and takes the rest.
    const auto check = [&](const QList<LineConfigField> &typed) {
        checked << typed[0].value;
        return typed[0].value == QLatin1String("0") ? refusal : QString();
    };
    bool openAfterRefusal = false;
    QString keptText;
    onDialog([&](QDialog *d) {
        auto *port = d->findChild<QLineEdit *>(QStringLiteral("PORT"));
        port->setText(QStringLiteral("0"));
        press(d, QDialogButtonBox::Ok);
        // Read between the two presses, because after the second one the dialog has closed. The
        // refused OK must leave it open with 0 still in the field.
        openAfterRefusal = d->isVisible();
        keptText = port->text();
        port->setText(QStringLiteral("80"));
        press(d, QDialogButtonBox::Ok);
    });
    QVERIFY(dialogs.edit(nullptr, QStringLiteral("NCID服务器设置"), fields, check));
    QVERIFY(openAfterRefusal);
    QCOMPARE(keptText, QStringLiteral("0"));
    // One check for each OK: 0 is refused, then 80 is taken and ends the edit.
    QCOMPARE(checked, (QStringList{QStringLiteral("0"), QStringLiteral("80")}));
    QCOMPARE(fields[0].value, QStringLiteral("80"));
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, refusal);
    QCOMPARE(boxes.shown[0].caption, QStringLiteral("错误提示"));
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Warning);

    // Values taken but not saved: told under the same caption.
    dialogs.showError(nullptr, QStringLiteral("x"));
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[1].text, QStringLiteral("x"));
    QCOMPARE(boxes.shown[1].caption, QStringLiteral("错误提示"));
}

void TestLineConfigDialog::yacSettingsThroughTheDialog()
{
    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    WidgetLineConfigDialogs dialogs;
    // set returns the object installed before, which is put back below so that nothing keeps a
    // pointer to this test's local.
    ILineConfigDialogs *previous = Installed<ILineConfigDialogs>::set(&dialogs);
    LocalLineService service;
    service.addProvider(std::make_unique<YacLineProvider>());
    onDialog([](QDialog *d) {
        d->findChild<QLineEdit *>(QStringLiteral("BIND"))->setText(QStringLiteral("0.0.0.0"));
        d->findChild<QLineEdit *>(QStringLiteral("ALLOW"))->setText(QStringLiteral("127.0.0.1 192.168.1.0/24"));
        press(d, QDialogButtonBox::Ok);
    });
    // Device 0 is the one provider added above. The call returns once the queued work has pressed
    // OK, so the settings can be read straight after.
    QCOMPARE(service.lineConfigDialog(0, nullptr, QString()), 0);
    Installed<ILineConfigDialogs>::set(previous);
    const QString ini = dir.file(QStringLiteral("sysset.ini"));
    QCOMPARE(PrivateProfile::readString(ini, QStringLiteral("YAC"), QStringLiteral("BIND"), QString(), 256),
             QStringLiteral("0.0.0.0"));
    QCOMPARE(PrivateProfile::readString(ini, QStringLiteral("YAC"), QStringLiteral("ALLOW"), QString(), 256),
             QStringLiteral("127.0.0.1 192.168.1.0/24"));
    // The queued work left PORT alone, so 10629 is the value the dialog itself offered, saved with
    // the rest. The fallback of 0 would show up if the key had not been written.
    QCOMPARE(PrivateProfile::readInt(ini, QStringLiteral("YAC"), QStringLiteral("PORT"), 0), 10629);
    QVERIFY(boxes.shown.isEmpty());
}

void TestLineConfigDialog::sipPasswordMaskedAndStoredProtected()
{
    QTemporaryDir config;
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    // Whatever looks up its folder through XDG_CONFIG_HOME now lands in a temporary one instead of
    // the user's own. This comes before the provider is made.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    WidgetLineConfigDialogs dialogs;
    // Held in an optional so that reset() can end the installation right after the dialog call,
    // ahead of the checks.
    std::optional<ScopedInstall<ILineConfigDialogs>> installed(&dialogs);
    LocalLineService service;
    service.addProvider(std::make_unique<SipLineProvider>());
    // Both start as the opposite of what is expected, so the comparisons fail if the queued work
    // did not get as far as reading them.
    QLineEdit::EchoMode passwordEcho = QLineEdit::Normal;
    QLineEdit::EchoMode userEcho = QLineEdit::Password;
    onDialog([&](QDialog *d) {
        auto *password = d->findChild<QLineEdit *>(QStringLiteral("PASSWORD"));
        passwordEcho = password->echoMode();
        userEcho = d->findChild<QLineEdit *>(QStringLiteral("USER"))->echoMode();
        d->findChild<QLineEdit *>(QStringLiteral("SERVER"))->setText(QStringLiteral("192.168.1.2"));
        d->findChild<QLineEdit *>(QStringLiteral("USER"))->setText(QStringLiteral("8001"));
        password->setText(QStringLiteral("s3cret"));
        press(d, QDialogButtonBox::Ok);
    });
    QCOMPARE(service.lineConfigDialog(0, nullptr, QString()), 0);
    installed.reset();
    QCOMPARE(passwordEcho, QLineEdit::Password);
    QCOMPARE(userEcho, QLineEdit::Normal);
    const QString stored = PrivateProfile::readString(dir.file(QStringLiteral("sysset.ini")), QStringLiteral("SIP"),
                                                      QStringLiteral("PASSWORD"), QString(), 256);
    // The stored text must be recognised as protected and must also turn back into exactly what
    // was typed; either check alone would miss half of it.
    QVERIFY(IsProtectedSecret(stored));
    QCOMPARE(RestoreSecret(stored), std::optional<QString>(QStringLiteral("s3cret")));
    QVERIFY(boxes.shown.isEmpty());
    // qgetenv gives the same empty result for an unset and an empty variable, so both end up unset
    // here.
    if (oldConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfigHome);
}

// Widgets need a QApplication, which this main creates. The moc include below is needed because
// the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TestLineConfigDialog)
#include "tst_lineconfigdialog.moc"
