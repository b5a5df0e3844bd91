/*
 * Drives the address book dialogs through real widgets and checks what the vCard book stores or
 * shows as a result. Each test builds a book on a temporary directory, arms a callback with
 * whenModal, then makes the book call that opens a dialog. The callback has to be armed first,
 * because that call does not return until the dialog closes. Results come back through captured
 * locals or a second book loaded from the same file.
 */
#include "callerinfo/VCardAddressBook.h"
#include "callerinfo/ui/AddrBookDialogs.h"
#include "callid/PhoneNumber.h"
#include "platform/Installed.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace quorix;

namespace {

// Runs `act` on the modal dialog once it is up (the caller then blocks in its exec()).
void whenModal(std::function<void(QWidget *)> act)
{
    // Polling works because the dialog's exec() runs a nested event loop that still delivers timer
    // events.
    auto *timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, started, act = std::move(act)] {
        QWidget *modal = QApplication::activeModalWidget();
        // After 5 seconds without a modal widget the polling ends and act is not called, so a test
        // needs its own flag or captured values to notice.
        if (!modal && started->elapsed() < 5000)
            return;
        // Stopped before act runs, since act may process events and a further tick would call it
        // again. deleteLater keeps the timer, and the lambda it owns, alive until this call has
        // returned.
        timer->stop();
        timer->deleteLater();
        if (modal)
            act(modal);
    });
    timer->start(10);
}

const QByteArray kExisting =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Han Meimei\r\nTEL;TYPE=CELL:13800001111\r\nEND:VCARD\r\n";

} // namespace

class TestAddrBookDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function; the displaced implementation is kept so that cleanup can put
    // it back.
    void init() { previous_ = Installed<IAddrBookDialogs>::set(&dialogs_); }
    void cleanup() { Installed<IAddrBookDialogs>::set(previous_); }
    void newContactIsAppended();
    void newContactCancelled();
    void detailsAreReadOnly();

private:
    WidgetAddrBookDialogs dialogs_;
    IAddrBookDialogs *previous_ = nullptr;
};

void TestAddrBookDialogs::newContactIsAppended()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.vcf"));
    {
        // The inner scope closes the file, flushing the card to disk before the book loads it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kExisting);
    }
    VCardAddressBook book(file);
    book.Load();

    bool okWasDisabled = false;
    bool seen = false;
    whenModal([&](QWidget *dlg) {
        seen = true;
        auto *ok = dlg->findChild<QPushButton *>(QStringLiteral("btnOk"));
        // Read before any field is filled, so it records the button state of an empty form.
        okWasDisabled = ok && !ok->isEnabled();
        dlg->findChild<QLineEdit *>(QStringLiteral("edtName"))->setText(QStringLiteral("赵六"));
        dlg->findChild<QLineEdit *>(QStringLiteral("edtCompany"))->setText(QStringLiteral("六六公司"));
        // Sends key events one by one, so the text passes through the field's input handling,
        // which setText would bypass.
        QTest::keyClicks(dlg->findChild<QLineEdit *>(QStringLiteral("edtMobilePhone")), QStringLiteral("13600006666"));
        dlg->findChild<QPlainTextEdit *>(QStringLiteral("edtComment"))->setPlainText(QStringLiteral("两行\n备注"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QString error;
    QVERIFY2(book.NewContact(&error), qPrintable(error));
    QVERIFY(seen);
    QVERIFY(okWasDisabled);
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QStringLiteral("13600006666"))).empty()); // seen after the next start

    // A fresh book sees just what reached the disk; the new card follows the existing one, hence
    // index 1.
    VCardAddressBook again(file);
    again.Load();
    QCOMPARE(again.Contacts().size(), std::size_t(2));
    const EMAILS &added = again.Contacts()[1];
    QCOMPARE(added.DisplayName, QStringLiteral("赵六"));
    QCOMPARE(added.CompanyName, QStringLiteral("六六公司"));
    // A single number is stored with a leading bar: 13600006666 becomes |13600006666.
    QCOMPARE(added.Phones, QStringLiteral("|13600006666"));
    QCOMPARE(added.Comment, QStringLiteral("两行\n备注"));
}

void TestAddrBookDialogs::newContactCancelled()
{
    QTemporaryDir dir;
    VCardAddressBook book(dir.path());
    book.Load();
    whenModal([](QWidget *dlg) {
        dlg->findChild<QLineEdit *>(QStringLiteral("edtName"))->setText(QStringLiteral("赵六"));
        QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    QString error;
    // Cancelling counts as success: the call returns true, leaves error empty and creates no file.
    QVERIFY(book.NewContact(&error));
    QVERIFY(error.isEmpty());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestAddrBookDialogs::detailsAreReadOnly()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.vcf"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kExisting);
    }
    VCardAddressBook book(file);
    book.Load();

    QString title;
    QStringList texts;
    bool allReadOnly = true;
    whenModal([&](QWidget *dlg) {
        title = dlg->windowTitle();
        for (QLineEdit *edit : dlg->findChildren<QLineEdit *>()) {
            texts.append(edit->text());
            allReadOnly = allReadOnly && edit->isReadOnly();
        }
        QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    book.ShowDetails(book.Contacts()[0].EntryId);
    QCOMPARE(title, QStringLiteral("Han Meimei 属性"));
    // Exactly two line edits are expected, name then phone. The extra parentheses keep the macro
    // from splitting its arguments at the comma inside the braces.
    QCOMPARE(texts, (QStringList{QStringLiteral("Han Meimei"), QStringLiteral("13800001111")}));
    QVERIFY(allReadOnly);
}

QTEST_MAIN(TestAddrBookDialogs)
#include "tst_addrbookdialogs.moc"
