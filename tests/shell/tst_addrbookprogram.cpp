/*
 * Checks how a program line from sysset.ini and a location become the argument list of an address
 * book program, and what StartAddressBook does with that list. The table test feeds
 * AddressBookCommand alone; the later tests read the setting from a temporary program folder or
 * pass the line directly, with recording launchers noting what would be started or opened. With a
 * program set, a failed start is final; with a blank line the location goes to the document opener
 * instead.
 */
#include "platform/ProcessStarter.h"
#include "shell/AddrBookProgram.h"
#include "support/RecordingLaunchers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;

class TestAddrBookProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void command_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("expected");

        const QString blanks = QStringLiteral("/home/u/My Contacts/book.vcf");
        QTest::newRow("program alone") << QStringLiteral("evolution") << blanks
                                       << QStringList{QStringLiteral("evolution")};
        // The line is split into words before %f is filled in, so the blank in "My Contacts" makes
        // no fourth argument: three words in, three arguments out.
        QTest::newRow("location as its own word")
            << QStringLiteral("/usr/bin/kaddressbook --import %f") << blanks
            << QStringList{QStringLiteral("/usr/bin/kaddressbook"), QStringLiteral("--import"), blanks};
        QTest::newRow("location inside a word")
            << QStringLiteral("abook --datafile=%f") << blanks
            << QStringList{QStringLiteral("abook"), QStringLiteral("--datafile=") + blanks};
        // The quotes group the words and are then dropped, so the blank in the program's path does
        // not end it.
        QTest::newRow("quoted program with blanks")
            << QStringLiteral("\"/opt/Address Book/ab\" %f") << QStringLiteral("/c")
            << QStringList{QStringLiteral("/opt/Address Book/ab"), QStringLiteral("/c")};
        // Whatever the location holds stays data of its one argument.
        QTest::newRow("shell characters in the location")
            << QStringLiteral("ab %f") << QStringLiteral("/tmp/x; rm -rf ~ $(reboot) \"q\" %f")
            << QStringList{QStringLiteral("ab"), QStringLiteral("/tmp/x; rm -rf ~ $(reboot) \"q\" %f")};
        // The semicolon is plain text stuck to the word before it: "%f;" with /c gives "/c;", and
        // rm, -rf and ~ follow as ordinary arguments, the tilde unexpanded.
        QTest::newRow("no shell in the line either")
            << QStringLiteral("ab %f; rm -rf ~") << QStringLiteral("/c")
            << QStringList{QStringLiteral("ab"), QStringLiteral("/c;"), QStringLiteral("rm"), QStringLiteral("-rf"),
                           QStringLiteral("~")};
        // A doubled percent sign gives one, so 100%% ends as 100%, while a code other than %f,
        // here %x, passes through as written.
        QTest::newRow("percent sign") << QStringLiteral("ab 100%% %x") << QStringLiteral("/c")
                                      << QStringList{QStringLiteral("ab"), QStringLiteral("100%"),
                                                     QStringLiteral("%x")};
        // A null location drops the word made of %f alone instead of leaving an empty argument in
        // its place, so --x moves up to be the first argument.
        QTest::newRow("no location: its word left out")
            << QStringLiteral("ab %f --x") << QString() << QStringList{QStringLiteral("ab"), QStringLiteral("--x")};
        QTest::newRow("blank line") << QStringLiteral("   ") << QStringLiteral("/c") << QStringList();
        // Dropping the lone %f leaves no word at all. The list can therefore be empty although the
        // line was not, and a caller has to check before taking its first element as the program.
        QTest::newRow("only the location, no location") << QStringLiteral("%f") << QString() << QStringList();
    }

    void command()
    {
        QFETCH(QString, line);
        QFETCH(QString, location);
        QFETCH(QStringList, expected);
        QCOMPARE(AddressBookCommand(line, location), expected);
    }

    void settingIsReadFromSysset()
    {
        test::TempProgramDir dir;
        // No sysset.ini has been written yet: the setting then reads as empty, not as an error.
        QCOMPARE(AddressBookProgramSetting(), QString());
        // The blanks around the value are trimmed, those between its words stay, since they
        // separate the arguments.
        dir.write(QStringLiteral("sysset.ini"), "[ADDRBOOK]\r\nPATH=contacts\r\nPROGRAM=  abook --datafile=%f  \r\n");
        QCOMPARE(AddressBookProgramSetting(), QStringLiteral("abook --datafile=%f"));
        // A command line's quotes are its own: the first and the last word quoted stay two words.
        dir.write(QStringLiteral("sysset.ini"), "[ADDRBOOK]\r\nPROGRAM=\"/opt/Address Book/ab\" \"%f\"\r\n");
        QCOMPARE(AddressBookCommand(AddressBookProgramSetting(), QStringLiteral("/c d")),
                 (QStringList{QStringLiteral("/opt/Address Book/ab"), QStringLiteral("/c d")}));
    }

    void startsTheProgramWithoutAShell()
    {
        test::RecordingProcessStarter starter;
        test::RecordingDocumentOpener opener;
        QVERIFY(StartAddressBook(QStringLiteral("abook --datafile=%f"), QStringLiteral("/a b.vcf"), starter, opener));
        const QList<QStringList> expected{{QStringLiteral("abook"), QStringLiteral("--datafile=/a b.vcf")}};
        QCOMPARE(starter.started, expected);
        QVERIFY(opener.opened.isEmpty());

        starter.missing << QStringLiteral("abook");
        QVERIFY(!StartAddressBook(QStringLiteral("abook"), QStringLiteral("/a b.vcf"), starter, opener));
        QVERIFY(opener.opened.isEmpty()); // a set program that fails is not replaced by the location
    }

    void aMissingProgramIsNotStarted()
    {
        // The system's own starter: a program that is not there starts nothing.
        test::RecordingDocumentOpener opener;
        // An absolute path here and a bare name below, so that both a fixed place and a search for
        // the program come up empty.
        QVERIFY(!StartAddressBook(QStringLiteral("/nonexistent/quorix-addressbook %f"), QStringLiteral("/c"),
                                  processStarter(), opener));
        QVERIFY(!StartAddressBook(QStringLiteral("quorix-no-such-addressbook-program"), QString(), processStarter(),
                                  opener));
    }

    void withoutAProgramTheLocationIsOpened()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("contacts"));
        const QString card = home.filePath(QStringLiteral("book.vcf"));
        const QString script = home.filePath(QStringLiteral("book.sh"));
        QVERIFY(QDir().mkpath(folder));
        QFile f(card);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n");
        f.close();
        QFile s(script);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("#!/bin/sh\necho hi\n");
        s.close();

        test::RecordingProcessStarter starter;
        test::RecordingDocumentOpener opener;
        QVERIFY(StartAddressBook(QString(), folder, starter, opener));
        // A line of nothing but blanks counts as no program, the same as a null one.
        QVERIFY(StartAddressBook(QStringLiteral("  "), card, starter, opener));
        QCOMPARE(opener.opened, (QStringList{folder, card}));

        // Nothing to open: no location, a missing one, one that would run, or the desktop says no.
        QVERIFY(!StartAddressBook(QString(), QString(), starter, opener));
        QVERIFY(!StartAddressBook(QString(), home.filePath(QStringLiteral("gone.vcf")), starter, opener));
        // The script exists and was written without an execute bit, so it is turned down for its
        // name or content, not for its permissions.
        QVERIFY(!StartAddressBook(QString(), script, starter, opener));
        opener.result = false;
        QVERIFY(!StartAddressBook(QString(), folder, starter, opener));
        // Three requests: the folder and the card from above, then the folder the desktop refused.
        // The empty, missing and script cases added none, so they were stopped before the opener
        // was asked.
        QCOMPARE(opener.opened.size(), 3);
        QVERIFY(starter.started.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAddrBookProgram)
#include "tst_addrbookprogram.moc"
