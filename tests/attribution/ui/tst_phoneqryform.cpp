/*
 * Drives the number query form through its own widgets: the tests find them by object name, set or
 * type a number, press a button or Enter, and read the district field back. One small area table
 * is filled in initTestCase and passed by pointer to each form, so it has to be ready before the
 * first test and outlive the forms. Tests built on Fixture own a fresh form; those that call
 * showQuery or instance share one form through FormInstance and therefore remove it before they
 * end.
 */
#include "attribution/ui/PhoneQryForm.h"

#include "attribution/AreaCode.h"
#include "attribution/Attribution.h"
#include "platform/Gbk.h"
#include "platform/MessageBox.h"
#include "platform/ui/FormInstance.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace quorix;

class TestPhoneQryForm : public QObject {
    Q_OBJECT

    TAreaCode table;

    // Holds a form and the numbers it sends with callerDetailsRequested. The slot captures this,
    // so a Fixture has to stay where it was built.
    struct Fixture {
        TPhoneQryForm form;
        QStringList opened;
        explicit Fixture(const TAreaCode *t) : form(t)
        {
            QObject::connect(&form, &TPhoneQryForm::callerDetailsRequested,
                             [this](const QString &n) { opened.append(n); });
        }
        // findChild matches the object name exactly and gives null for a wrong name or type. The
        // callers use the result at once, so a widget renamed in the form has to be renamed here
        // as well, odd spellings such as btnQurey included.
        QLineEdit *edit(const char *name) { return form.findChild<QLineEdit *>(QLatin1String(name)); }
        QPushButton *button(const char *name) { return form.findChild<QPushButton *>(QLatin1String(name)); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // Codes carry a leading 0, the mobile one too: 13912345678 is found as 013912345678, which
        // starts with 01391234. The district goes in as GBK bytes, hence toGbk.
        table.Add(TAreaCodeCell("025", toGbk(QStringLiteral("江苏南京"))));
        table.Add(TAreaCodeCell("010", toGbk(QStringLiteral("北京"))));
        table.Add(TAreaCodeCell("01391234", toGbk(QStringLiteral("江苏南京移动"))));
    }

    void font()
    {
        Fixture f(&table);
        // family() gives the name asked for, not the font the system put in its place, so this
        // holds where the font is not installed. pixelSize() is -1 for a font sized in points.
        QCOMPARE(f.form.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(f.form.font().pixelSize(), 11);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer");
        QTest::newRow("empty") << QString() << QStringLiteral("本地号码");
        // Once the zeros are off, 84561234 has eight digits and no area code, so it counts as
        // local, though the text starts with 00 like the foreign row below.
        QTest::newRow("zeros then 8 digits") << QStringLiteral("00084561234") << QStringLiteral("本地号码");
        QTest::newRow("fixed line with its zero") << QStringLiteral("02584561234") << QStringLiteral("江苏南京");
        // The answer is the district alone; the caller window shows the number as dialled.
        QTest::newRow("fixed line without its zero") << QStringLiteral("2584561234") << QStringLiteral("江苏南京");
        // The code is 010 and the zeros of 60001000 belong to the subscriber, so zeros may be
        // taken off at the front but not further in.
        QTest::newRow("zeros inside stay") << QStringLiteral("01060001000") << QStringLiteral("北京");
        QTest::newRow("mobile") << QStringLiteral("13912345678") << QStringLiteral("江苏南京移动");
        QTest::newRow("mobile with a zero") << QStringLiteral("013912345678") << QStringLiteral("江苏南京移动");
        QTest::newRow("area code alone") << QStringLiteral("025") << QStringLiteral("江苏南京");
        QTest::newRow("86 before the mobile") << QStringLiteral("8613912345678") << QStringLiteral("江苏南京移动");
        QTest::newRow("foreign") << QStringLiteral("0014155552671") << QStringLiteral("国际来电");
        QTest::newRow("foreign with +") << QStringLiteral("+44 (0)20 7946 0958") << QStringLiteral("国际来电");
        // The table holds three districts and none of these service numbers, so their names come
        // from elsewhere than the table.
        QTest::newRow("400 number") << QStringLiteral("4008123456") << QStringLiteral("全国统一服务号码");
        QTest::newRow("emergency") << QStringLiteral("110") << QStringLiteral("匪警");
        QTest::newRow("bank") << QStringLiteral("95588") << QStringLiteral("中国工商银行客服");
        QTest::newRow("carrier") << QStringLiteral("10086") << QStringLiteral("中国移动客服");
        QTest::newRow("unknown") << QStringLiteral("9912345678")
                                 << QStringLiteral("系统中无此号码记录，请提交给软件作者");
    }

    void answers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        Fixture f(&table);
        // setText sends no key events, so the filter on typed characters plays no part here and
        // each row tests the reading of the number alone.
        f.edit("edtPhoneNum")->setText(typed);
        f.button("btnQurey")->click();
        QCOMPARE(f.edit("edtPhoneDistrict")->text(), answer);
    }

    void numberCharactersAndBackspaceCanBeTyped()
    {
        Fixture f(&table);
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        QLineEdit *edit = f.edit("edtPhoneNum");
        edit->setFocus();
        // The letter and the full stop are dropped, blank and dash stay: 0a2 5-8.4 becomes 02
        // 5-84.
        QTest::keyClicks(edit, QStringLiteral("0a2 5-8.4"));
        QKeyEvent chinese(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("号"));
        QApplication::sendEvent(edit, &chinese);
        // The same through an input method.
        QInputMethodEvent committed;
        // A commit string reaches the field as an input method event and not as a key press, so a
        // filter on keys alone would let it through.
        committed.setCommitString(QStringLiteral("号码"));
        QApplication::sendEvent(edit, &committed);
        QTest::keyClicks(edit, QStringLiteral("5"));
        QCOMPARE(edit->text(), QStringLiteral("02 5-845"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("02 5-84"));
        // The field now reads 02 5-84561234, that is 02584561234 without blank and dash, which
        // falls under 025.
        QTest::keyClicks(edit, QStringLiteral("561234"));
        // Enter presses the query button.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(f.edit("edtPhoneDistrict")->text(), QStringLiteral("江苏南京"));
        // "+", brackets and full-width digits as input methods type them.
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("+1 (415) 555-2671"));
        QCOMPARE(edit->text(), QStringLiteral("+1 (415) 555-2671"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(f.edit("edtPhoneDistrict")->text(), QStringLiteral("国际来电"));
        edit->clear();
        QInputMethodEvent fullWidth;
        // The field keeps the full-width characters as they came. The query reads them as +86
        // 13912345678, drops the country code and finds the mobile entry.
        fullWidth.setCommitString(QStringLiteral("＋８６ １３９１２３４５６７８"));
        QApplication::sendEvent(edit, &fullWidth);
        QCOMPARE(edit->text(), QStringLiteral("＋８６ １３９１２３４５６７８"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(f.edit("edtPhoneDistrict")->text(), QStringLiteral("江苏南京移动"));
    }

    // Enter goes to the button that has the focus. The district staying empty shows that the query
    // button was not pressed along with it.
    void enterPressesTheFocusedButton()
    {
        Fixture f(&table);
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        f.edit("edtPhoneNum")->setText(QStringLiteral("013912345678"));
        f.button("btnInfo")->setFocus();
        QTest::keyClick(f.button("btnInfo"), Qt::Key_Return);
        QCOMPARE(f.opened, QStringList{QStringLiteral("013912345678")});
        QCOMPARE(f.edit("edtPhoneDistrict")->text(), QString());
        f.button("btnExit")->setFocus();
        QTest::keyClick(f.button("btnExit"), Qt::Key_Return);
        QVERIFY(!f.form.isVisible());
        QCOMPARE(f.edit("edtPhoneDistrict")->text(), QString());
    }

    void otherInformationOpensTheCallerWindowForTheNumberAsTyped()
    {
        Fixture f(&table);
        // The caller window reads it as every number is read (trunk 0, "+", "00").
        f.edit("edtPhoneNum")->setText(QStringLiteral(" +86 139 1234 5678 "));
        f.button("btnInfo")->click();
        // The blanks at both ends are gone, while the inner ones and the + remain.
        QCOMPARE(f.opened, QStringList{QStringLiteral("+86 139 1234 5678")});
    }

    // An unreadable carrier.dat is told when the window is first made, not
    // at each showing; the query answers without the network names.
    void unreadableNetworksToldOnce_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QString>("answer");
        // A missing file is a normal state and raises no message. A folder of that name exists but
        // cannot be read as a file, which is told like damage.
        QTest::newRow("missing") << "missing" << false << QStringLiteral("江苏南京移动");
        QTest::newRow("sound") << "sound" << false << QStringLiteral("江苏南京移动 中国移动");
        QTest::newRow("damaged") << "damaged" << true << QStringLiteral("江苏南京移动");
        QTest::newRow("folder in its place") << "folder" << true << QStringLiteral("江苏南京移动");
    }

    // Puts carrier.dat in the state the row names, then shows the form twice and counts the
    // message boxes. The file has to be in place before the form is made, because that is when it
    // is read.
    void unreadableNetworksToldOnce()
    {
        QFETCH(QString, carrier);
        QFETCH(bool, told);
        QFETCH(QString, answer);
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        // A record is the code padded to eight characters, a carriage return, the GBK name and a
        // line end. In the damaged file this good record is followed by one with a 300-byte name,
        // and the answer then lacks 中国移动: one bad record costs the whole file.
        const QByteArray mobile = "0139    \r" + toGbk(QStringLiteral("中国移动")) + "\r\n";
        if (carrier == QLatin1String("sound"))
            dir.write(QStringLiteral("carrier.dat"), mobile);
        else if (carrier == QLatin1String("damaged"))
            dir.write(QStringLiteral("carrier.dat"), mobile + "0133    \r" + QByteArray(300, 'x') + "\r\n");
        else if (carrier == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("carrier.dat")));
        // A form left from another test would be shown again without reading the file. A failed
        // check also returns before the destroy at the end, so it is done here too.
        FormInstance<TPhoneQryForm>::destroy();
        // Has to be announced before the form is made; the test fails if the warning does not
        // come.
        if (told)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("carrier\\.dat")));
        TPhoneQryForm *form = TPhoneQryForm::showQuery(&table);
        form->close();
        // Closing hid the form without deleting it, so the second call gives the same one. The
        // count below would be 2 if each showing told again.
        QCOMPARE(TPhoneQryForm::showQuery(&table), form);
        QCOMPARE(boxes.shown.size(), told ? 1 : 0);
        if (told) {
            QVERIFY(boxes.shown[0].text.startsWith(kNetworksUnreadable));
            QCOMPARE(boxes.shown[0].icon, MsgIcon::Error);
        }
        form->findChild<QLineEdit *>(QStringLiteral("edtPhoneNum"))->setText(QStringLiteral("13912345678"));
        form->onQuery();
        QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("edtPhoneDistrict"))->text(), answer);
        FormInstance<TPhoneQryForm>::destroy();
    }

    // The exit button hides the form and keeps its text; a newly made form would not come up with
    // 123 in the field.
    void oneInstanceKeepsItsText()
    {
        TPhoneQryForm::showQuery(&table);
        TPhoneQryForm *first = TPhoneQryForm::instance(&table);
        first->findChild<QLineEdit *>(QStringLiteral("edtPhoneNum"))->setText(QStringLiteral("123"));
        first->findChild<QPushButton *>(QStringLiteral("btnExit"))->click();
        QVERIFY(!first->isVisible());
        TPhoneQryForm::showQuery(&table);
        QCOMPARE(TPhoneQryForm::instance(&table), first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->findChild<QLineEdit *>(QStringLiteral("edtPhoneNum"))->text(), QStringLiteral("123"));
        // Widgets have to go before the QApplication that QTEST_MAIN made.
        delete first;
    }
};

QTEST_MAIN(TestPhoneQryForm)
#include "tst_phoneqryform.moc"
