/*
 * Drives the caller-marks window through its child widgets and its import, export, add and remove
 * methods, then checks the list, the message boxes and the files left behind. Each test works in
 * its own temporary program folder, where the form finds Marks.csv and sysset.ini without being
 * given a path, so the folder must exist before the form is built. Message boxes are recorded
 * instead of shown, which lets the tests compare their text and icon. Some tests also read or
 * write the same storage through CallerMarks or the hang-up functions, behind the form's back, and
 * call reload() to make the window catch up.
 */
#include "calllog/ui/MarksForm.h"

#include "platform/Gbk.h"
#include "platform/MessageBox.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

using namespace quorix;

// The macro has to stand at global scope, ahead of the test tables: MsgIcon travels through a
// QVariant in the "icon" column.
Q_DECLARE_METATYPE(quorix::CallerMark)
Q_DECLARE_METATYPE(quorix::MsgIcon)

namespace {

using MarkList = QList<std::pair<QString, CallerMark>>;

// Member order matters: the folder and the message recorder are constructed before the form, which
// reads its files while being built, and are destroyed after it.
struct Fixture {
    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    TMarksForm form;

    // findChild gives null for an unknown object name and the callers don't check, so renaming a
    // widget in the form crashes these tests rather than failing them.
    template <class T> T *child(const char *name) const { return form.findChild<T *>(QLatin1String(name)); }
    QTableWidget *list() const { return child<QTableWidget>("MarkList"); }
    QCheckBox *hangUp() const { return child<QCheckBox>("chkHangUp"); }
    void select(int row) const { list()->selectRow(row); }
    QString storedHangUp() const
    {
        // The default "unset" keeps a missing key apart from a stored "0".
        return PrivateProfile::readString(SystemSettingsFile(), QStringLiteral("MARKS"), QStringLiteral("HANGUP"),
                                          QStringLiteral("unset"), 16);
    }
};

} // namespace

class TestMarksForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the file holds when the window opens is what it shows.
    void showsTheMarksFile()
    {
        test::TempProgramDir dir;
        // Written before the form exists, because nothing here calls reload(). The header line is
        // not a mark, so three lines give two numbers.
        dir.write(QStringLiteral("Marks.csv"),
                  toGbk(QStringLiteral("号码,标记\r\n13901012345,骚扰\r\n02561256748,屏蔽\r\n")));
        TMarksForm form;
        QCOMPARE(form.shownMarks(), (MarkList{{QStringLiteral("13901012345"), CallerMark::Nuisance},
                                              {QStringLiteral("02561256748"), CallerMark::Blocked}}));
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("lblCount"))->text(), QStringLiteral("共 2 个号码"));
    }

    // The import says how many marks came in and how many lines were passed
    // over; the good lines are in the list either way.
    void importReportsBadLines_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("told");
        QTest::addColumn<MsgIcon>("icon");
        QTest::newRow("all good, with header")
            << toGbk(QStringLiteral("号码,标记\r\n13901012345,骚扰\r\n+86 138 0013 8000,推销\r\n")) << 2
            << QStringLiteral("已导入 2 个号码标记。") << MsgIcon::Information;
        // One line for each reason to skip: an unknown mark, a name in place of a number, a
        // missing mark column. Only 95555 is left, so four lines give 1 imported and 3 skipped.
        // This text is UTF-8 without a header, while the row above is GBK with one.
        QTest::newRow("unknown mark, no number, no mark column")
            << QStringLiteral("13901012345,好人\n张三,骚扰\n13800138000\n95555,快递\n").toUtf8() << 1
            << QStringLiteral("已导入 1 个号码标记。\n3 行没有号码或标记无法识别，已跳过。") << MsgIcon::Warning;
        // A first line that isn't the known header counts as a bad line, hence 2 skipped and not
        // 1.
        QTest::newRow("nothing usable") << QByteArray("a,b\n,\n") << 0
                                        << QStringLiteral("已导入 0 个号码标记。\n2 行没有号码或标记无法识别，已跳过。")
                                        << MsgIcon::Warning;
        // With nothing skipped the second sentence is left out and the icon stays Information,
        // even for 0 marks.
        QTest::newRow("empty file") << QByteArray() << 0 << QStringLiteral("已导入 0 个号码标记。")
                                    << MsgIcon::Information;
    }

    void importReportsBadLines()
    {
        QFETCH(QByteArray, csv);
        QFETCH(int, shown);
        QFETCH(QString, told);
        QFETCH(MsgIcon, icon);
        Fixture f;
        const QString path = f.dir.file(QStringLiteral("in.csv"));
        f.dir.write(QStringLiteral("in.csv"), csv);
        // Skipped lines don't make the import fail: it returns true even when no mark came in.
        QVERIFY(f.form.importFrom(path));
        // A failed QCOMPARE leaves the test function, so shown[0] below is reached only when a box
        // was recorded.
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown[0].text, told);
        QCOMPARE(f.boxes.shown[0].icon, icon);
        QCOMPARE(f.list()->rowCount(), shown);
        QCOMPARE(f.form.shownMarks().size(), shown);
    }

    void importOfAMissingFileSaysSo()
    {
        Fixture f;
        QVERIFY(!f.form.importFrom(f.dir.file(QStringLiteral("none.csv"))));
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown[0].text, CallerMarks::kFileError);
        QCOMPARE(f.list()->rowCount(), 0);
    }

    // Marks added in the window, exported, read back by another program
    // folder: the same marks.
    void exportReadsBack()
    {
        Fixture f;
        const QList<std::pair<const char *, CallerMark>> typed{{"+86 139 0101 2345", CallerMark::Nuisance},
                                                               {"010-6588 1234", CallerMark::Delivery},
                                                               {"+1 415 555 2671", CallerMark::Blocked}};
        for (const auto &[number, mark] : typed) {
            f.child<QLineEdit>("edtNumber")->setText(QString::fromUtf8(number));
            auto *box = f.child<QComboBox>("cmbMark");
            // The box keeps each mark as an int in its item data, so the lookup needs the same
            // cast; findData gives -1 when nothing matches.
            box->setCurrentIndex(box->findData(int(mark)));
            QVERIFY(f.form.onAdd());
        }
        QVERIFY(f.child<QLineEdit>("edtNumber")->text().isEmpty());
        // Numbers are stored normalized: separators go, +86 is dropped, and another country's +
        // becomes 00, so +1 415 555 2671 turns into 0014155552671.
        const MarkList expected{{QStringLiteral("13901012345"), CallerMark::Nuisance},
                                {QStringLiteral("01065881234"), CallerMark::Delivery},
                                {QStringLiteral("0014155552671"), CallerMark::Blocked}};
        QCOMPARE(f.form.shownMarks(), expected);
        const QString exported = f.dir.file(QStringLiteral("out.csv"));
        QVERIFY(f.form.exportTo(exported));
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown[0].text, QStringLiteral("已导出 3 个号码标记。"));
        QVERIFY(test::readFile(exported).startsWith(toGbk(QStringLiteral("号码,标记\r\n"))));

        // A fresh folder, so that the marks in the second form can only come from the import. The
        // exported file is still there because f, which owns the first folder, lives to the end of
        // the test.
        test::TempProgramDir other;
        test::RecordingMessageBoxes boxes;
        TMarksForm copy;
        QVERIFY(copy.importFrom(exported));
        QCOMPARE(boxes.shown.value(0).text, QStringLiteral("已导入 3 个号码标记。"));
        QCOMPARE(copy.shownMarks(), expected);
    }

    void exportToAFolderSaysSo()
    {
        Fixture f;
        // A folder under the file's name makes opening it for writing fail.
        QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("out.csv")));
        QVERIFY(!f.form.exportTo(f.dir.file(QStringLiteral("out.csv"))));
        QCOMPARE(f.boxes.shown.value(0).text, CallerMarks::kFileError);
    }

    // A number's mark is changed in its row, and taken away with the button.
    void changeAndRemoveInTheList()
    {
        Fixture f;
        QString error;
        QVERIFY(CallerMarks().SetMark(QStringLiteral("13901012345"), CallerMark::Sales, &error));
        QVERIFY(CallerMarks().SetMark(QStringLiteral("13800138000"), CallerMark::Nuisance, &error));
        f.form.reload();
        // The row's box, as the user picks from it.
        auto *box = qobject_cast<QComboBox *>(f.list()->cellWidget(1, 1));
        QVERIFY(box);
        // Setting the index from code doesn't emit activated, which Qt keeps for the user's
        // choice, so the signal is sent by hand.
        Q_EMIT box->activated(box->findData(int(CallerMark::Blocked)));
        // Polls while events run, so the change may be applied after the signal returns. The 86
        // prefix checks that both spellings of the number find one mark.
        QTRY_COMPARE(CallerMarks().MarkOf(QStringLiteral("8613800138000")), CallerMark::Blocked);
        QCOMPARE(f.form.shownMarks().value(1).second, CallerMark::Blocked);

        QVERIFY(!f.form.onRemove()); // nothing selected
        QCOMPARE(f.boxes.shown.value(0).text, QStringLiteral("没有号码被选择！"));
        f.select(0);
        QVERIFY(f.form.onRemove());
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("13901012345")), CallerMark::None);
        QCOMPARE(f.form.shownMarks(), (MarkList{{QStringLiteral("13800138000"), CallerMark::Blocked}}));
        // Still the one box from the refused removal: a successful one says nothing.
        QCOMPARE(f.boxes.shown.size(), 1);
    }

    void numberWithoutDigitsIsRefused()
    {
        Fixture f;
        f.child<QLineEdit>("edtNumber")->setText(QStringLiteral("张三"));
        QVERIFY(!f.form.onAdd());
        QCOMPARE(f.boxes.shown.value(0).text, CallerMarks::kNoNumber);
        QCOMPARE(f.list()->rowCount(), 0);
        // The refusal comes before anything is written, so the marks file isn't even created.
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Marks.csv"))));
    }

    // The hang-up switch is [MARKS] HANGUP in sysset.ini, off unless set.
    void hangUpBoxStoresTheSetting()
    {
        Fixture f;
        QVERIFY(!f.hangUp()->isChecked());
        f.hangUp()->click();
        QCOMPARE(f.storedHangUp(), QStringLiteral("1"));
        QVERIFY(HangUpBlockedCalls());
        f.hangUp()->click();
        QCOMPARE(f.storedHangUp(), QStringLiteral("0"));
        QVERIFY(!HangUpBlockedCalls());
        // Set elsewhere, shown when the window is filled again.
        QVERIFY(SetHangUpBlockedCalls(true));
        f.form.reload();
        QVERIFY(f.hangUp()->isChecked());
        QVERIFY(f.boxes.shown.isEmpty());
    }

    void hangUpSettingThatCannotBeWritten()
    {
        Fixture f;
        // Made after the form has loaded, so only the write caused by the click runs into the
        // folder.
        QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("sysset.ini")));
        f.hangUp()->click();
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY(f.boxes.shown[0].text.contains(QStringLiteral("sysset.ini")));
        // The box shows what is stored, not what failed.
        QVERIFY(!f.hangUp()->isChecked());
    }
};

// The form is a widget and needs the QApplication that QTEST_MAIN creates; a GUI-less main would
// not do.
QTEST_MAIN(TestMarksForm)
#include "tst_marksform.moc"
