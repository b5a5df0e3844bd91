// Runs the built program from a program folder of its own, as a user would,
// with a fake modem on a pseudo-terminal, a YAC sender or a SIP phone system
// (sipp) on loopback.
#include "calllog/CallLog.h"
#include "support/FakeModem.h"
#include "support/LocalServers.h"
#include "support/SippProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <chrono>
#include <csignal>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

const QString kCustomerNumber = QStringLiteral("13901012345"); // 张伟 of the demo database
const QString kCustomerName = QStringLiteral("张伟");
const QString kOtherNumber = QStringLiteral("13816881234"); // 李娜

// One run of the program in a folder of its own, with a second temporary folder as the user's
// home. The order is: construct, change data files if the test needs it, writeSettings(), then
// start(); after that the test watches log(), output() and the process. `process` is declared
// after the folders, so it is destroyed before they are removed.
class ProgramRun {
public:
    ProgramRun()
    {
        const QString bin = QStringLiteral(QUORIX_BIN_DIR "/");
        // A file missing from the build folder is passed over without a word, as QFile::copy just
        // returns false. initTestCase() checks the four that have to be there; the two sounds may
        // be absent.
        for (const char *name : {"Quorix", "area.dat", "Quoria.ini", "Customers.db", "coming.wav", "ring.wav"})
            QFile::copy(bin + QLatin1String(name), folder.filePath(QLatin1String(name)));
        QFile::setPermissions(folder.filePath(QStringLiteral("Quorix")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The folder is made before the program starts, for the owner alone, as a runtime folder
        // has to be under the XDG rules.
        QDir().mkpath(home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ~ProgramRun()
    {
        // kill() gives the program no chance to end in its own way, so a test that looks at the
        // ending has to wait for it before the run goes out of scope. The wait keeps the folders
        // in place until the process is gone.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    void writeSettings(const QByteArray &text)
    {
        // Opening for writing empties the file: a second call replaces the settings and does not
        // add to them.
        QFile f(folder.filePath(QStringLiteral("sysset.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Draws to memory, so the windows need no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Home, configuration, data and runtime folders are led away from the real user's. The
        // mark of a running copy belongs to the runtime folder, so a copy at work in the
        // developer's session does not refuse this one, and no autostart entry of his is touched.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        process.setProcessEnvironment(env);
        // Not the program folder on purpose: settings and data lie beside the program file, so the
        // tests pass only if they are looked up there and not in the working directory.
        process.setWorkingDirectory(home.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(folder.filePath(QStringLiteral("Quorix")), {});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    }

    QList<CallLogRecord> log() const
    {
        // The log is read afresh on each call. While it cannot be read, as before the first call
        // is written, the result is an empty list, so a QTRY comparison goes on polling instead of
        // ending in an exception.
        try {
            return CCallLog(folder.path() + QLatin1Char('/')).ReadCallRecords();
        } catch (const std::exception &) {
            return {};
        }
    }

    // readAll() takes away what it returns, so a second call gives just the text printed since the
    // first.
    QString output() { return QString::fromLocal8Bit(process.readAll()); }

    QTemporaryDir folder;
    QTemporaryDir home;
    QProcess process;
};

// The port the program's YAC listener took (it is set to any free port):
// the one TCP port the program listens on; 0 while there is none.
quint16 yacPort(const QProcess &program)
{
    const QList<quint16> ports = test::boundPorts(program.processId()).tcp;
    // With two or more ports there is no telling which is the listener, so that gives 0 as well
    // and the caller polls on.
    return ports.size() == 1 ? ports.first() : 0;
}

// Sends one YAC call; false when nobody takes the connection.
bool yacCall(quint16 port, const QString &name, const QString &number)
{
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    if (!sender.waitForConnected(1000))
        return false;
    // One message is the text with a closing zero byte, for instance "@CALL张伟~13901012345" and
    // then the zero.
    sender.write((QStringLiteral("@CALL") + name + QLatin1Char('~') + number).toUtf8() + '\0');
    sender.waitForBytesWritten(5000);
    sender.disconnectFromHost();
    // The socket may be closed already when nothing was left to send, and waiting for a disconnect
    // that has happened would fail.
    if (sender.state() != QAbstractSocket::UnconnectedState)
        sender.waitForDisconnected(5000);
    // True says that the connection was taken, not that the call was logged; the log has to be
    // polled for that.
    return true;
}

// Settings lines that point COM`from` to COM8 at paths that cannot exist, /dev/null being no
// folder. The probe at start-up then leaves the real serial devices of the machine alone. They
// belong to [PORTS], so the text has to follow that section's lines directly: missingPorts(2)
// after a COM1 line gives COM2 to COM8.
QByteArray missingPorts(int from)
{
    QByteArray ports;
    for (int port = from; port <= 8; ++port)
        ports += "COM" + QByteArray::number(port) + "=/dev/null/no-such-port-" + QByteArray::number(port) + "\r\n";
    return ports;
}

} // namespace

// The tests set AUTOSTART=1, as nobody is there to click, and judge the program from outside: by
// its log, its ports, its answers on the line and the way it ends.
class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Tells the missing file by name at once; otherwise it would show up as a timeout in one
        // test after another.
        for (const char *name : {"Quorix", "area.dat", "Quoria.ini", "Customers.db"})
            QVERIFY2(QFile::exists(QStringLiteral(QUORIX_BIN_DIR "/") + QLatin1String(name)), name);
    }

    void modemCallIsLoggedOnce()
    {
        // Declared before `run`, so the program has ended before its pseudo-terminal goes away.
        test::FakeModem modem;
        ProgramRun run;
        // DEVTYPE=4 is the modem and DEVNUM=0 its first port, COM1. MODEMSET1=0 picks the first
        // caller-ID command, the AT#CID=1 awaited below. PORT=0 lets the YAC listener take a free
        // port, so runs side by side do not collide.
        run.writeSettings("[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=0\r\nMODEMSET1=0\r\nMODEMSET2=0\r\n"
                          "[SYSTEM]\r\nAUTOSTART=1\r\n[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n"
                          "[PORTS]\r\nCOM1=" +
                          modem.devicePath().toLocal8Bit() + "\r\n" + missingPorts(2));
        run.start();

        // Start-up probe, then the automatic monitoring start: reset and caller-ID on.
        QTRY_VERIFY2_WITH_TIMEOUT(modem.commands().contains("AT#CID=1"),
                                  qPrintable(run.output() + QString::fromLatin1(modem.received())), 20000);
        // Let the program take the modem's answer before the first ring.
        QTest::qWait(1000);

        // The modem reports 013901012345; the log has the number without the 0 in front, and the
        // name comes from the copied customer database.
        modem.send(test::FakeModem::callerIdBlock("0" + kCustomerNumber.toLatin1()));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 1, 15000);
        QCOMPARE(run.log().first().Number, kCustomerNumber);
        QCOMPARE(run.log().first().Remark, kCustomerName);

        // The same number again is a call of its own: one line each.
        QThread::msleep(300);
        // The pauses around this block keep the three reports apart. Sleeping here holds up the
        // test process alone; the program reads on in its own.
        modem.send(test::FakeModem::callerIdBlock("0" + kCustomerNumber.toLatin1()));
        QThread::msleep(300);
        modem.send(test::FakeModem::callerIdBlock("0" + kOtherNumber.toLatin1()));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 3, 15000);
        // The size check stops at the first moment there are three lines, so the order matters
        // too: had one call been logged twice, the customer's number would stand at index 2 in
        // place of 李娜's.
        QCOMPARE(run.log().at(1).Number, kCustomerNumber);
        QCOMPARE(run.log().at(1).Remark, kCustomerName);
        QCOMPARE(run.log().at(2).Number, kOtherNumber);
        QCOMPARE(run.log().at(2).Remark, QStringLiteral("李娜"));
        QCOMPARE(run.process.state(), QProcess::Running);
    }

    void yacCallIsLoggedOnce()
    {
        ProgramRun run;
        run.writeSettings("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n"
                          "[YAC]\r\nENABLED=1\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=0\r\n[PORTS]\r\n" +
                          missingPorts(1));
        run.start();

        // The listener opens once monitoring has started by itself. Each
        // call that reaches it is a call of its own, logged: tried until the
        // first one goes through, and not once more.
        quint16 port = 0;
        // The assignment is part of the polled condition, so `port` holds the value that ended the
        // wait.
        QTRY_VERIFY2_WITH_TIMEOUT((port = yacPort(run.process)) != 0, qPrintable(run.output()), 20000);
        const QDeadlineTimer listening(20000);
        bool sent = false;
        // Sending comes before the look at the deadline, so there is at least one try. yacCall()
        // fails only when no connection was made, before a byte is sent, so trying again cannot
        // log a call twice.
        while (!(sent = yacCall(port, kCustomerName, kCustomerNumber)) && !listening.hasExpired())
            QTest::qWait(100);
        QVERIFY2(sent, qPrintable(run.output()));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 1, 15000);
        QCOMPARE(run.log().first().Number, kCustomerNumber);
        QCOMPARE(run.log().first().Remark, kCustomerName);

        QVERIFY(yacCall(port, kCustomerName, kCustomerNumber));
        QThread::msleep(300);
        QVERIFY(yacCall(port, QStringLiteral("李娜"), kOtherNumber));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 3, 15000);
        QCOMPARE(run.log().at(1).Number, kCustomerNumber);
        QCOMPARE(run.log().at(2).Number, kOtherNumber);
        QCOMPARE(run.process.state(), QProcess::Running);
    }

    // A damaged or misplaced data file costs districts or networks, not
    // calls: monitoring starts by itself as usual, with nobody there to
    // click anything, and the first call is taken and logged.
    void damagedDataFileDoesNotHoldMonitoring_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("folder");
        QTest::newRow("area.dat of random bytes") << QStringLiteral("area.dat") << false;
        QTest::newRow("a folder as area.dat") << QStringLiteral("area.dat") << true;
        QTest::newRow("carrier.dat of random bytes") << QStringLiteral("carrier.dat") << false;
        QTest::newRow("a folder as carrier.dat") << QStringLiteral("carrier.dat") << true;
    }

    void damagedDataFileDoesNotHoldMonitoring()
    {
        QFETCH(QString, file);
        QFETCH(bool, folder);
        ProgramRun run;
        const QString path = run.folder.filePath(file);
        // For carrier.dat there may be nothing to remove, as ProgramRun does not copy it; the
        // result is not checked for that reason.
        QFile::remove(path);
        if (folder) {
            QVERIFY(QDir().mkpath(path));
        } else {
            // A broken copy: random bytes, among them runs far longer than any district.
            QRandomGenerator random(41);
            // The generator starts from a fixed seed, so the same 8192 bytes come on each run and
            // a failure can be repeated.
            QByteArray noise(8192, Qt::Uninitialized);
            for (char &c : noise)
                c = char(random.bounded(256));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The noise is led by an entry with a proper code field and a district of 200 bytes,
            // so an overlong district is met whatever the random bytes hold.
            f.write("0755    \r" + QByteArray(200, '\xb1') + "\r\n" + noise);
        }
        run.writeSettings("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n"
                          "[YAC]\r\nENABLED=1\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=0\r\n[PORTS]\r\n" +
                          missingPorts(1));
        run.start();

        quint16 port = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((port = yacPort(run.process)) != 0, qPrintable(run.output()), 20000);
        QVERIFY2(yacCall(port, kCustomerName, kCustomerNumber), qPrintable(run.output()));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 1, 15000);
        QCOMPARE(run.log().first().Number, kCustomerNumber);
        QCOMPARE(run.log().first().Remark, kCustomerName);
        QCOMPARE(run.process.state(), QProcess::Running);
    }

    void sipCallIsLoggedOnce()
    {
        const quint16 port = test::SippProcess::freeUdpPort();
        QVERIFY(port != 0);
        ProgramRun run;
        // With REGISTER=0 no registrar is needed: sipp calls the extension directly on LOCALPORT.
        // YAC is switched off, so the call can come over SIP alone.
        run.writeSettings("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n[YAC]\r\nENABLED=0\r\n"
                          "[SIP]\r\nREGISTER=0\r\nUSER=8001\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nLOCALPORT=" +
                          QByteArray::number(port) + "\r\n[PORTS]\r\n" + missingPorts(1));
        run.start();

        // The extension listens once monitoring has started by itself.
        auto listening = [port] {
            // Binding fails once the program has the port, and that failure is the sign waited
            // for. The probe gives the port back on return, so it does not keep it from the
            // program.
            QUdpSocket probe;
            return !probe.bind(QHostAddress::LocalHost, port);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(listening(), qPrintable(run.output()), 20000);

        // Plays the phone system for one call to extension 8001 and blocks until sipp has ended;
        // true when the scenario ran through with exit code 0. The -key pairs fill in the
        // scenario's own fields. The caller is 100 while P-Asserted-Identity carries 0 and the
        // number, so the number found in the log shows which of the two was taken.
        auto call = [port](const QString &number) {
            test::SippProcess phoneSystem;
            const QString scenario =
                QStringLiteral(QUORIX_SOURCE_DIR "/tests/callid/line/sip/scenarios/invite_cancel.xml");
            if (!phoneSystem.start(scenario, 0,
                                   {QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-s"),
                                    QStringLiteral("8001"), QStringLiteral("-m"), QStringLiteral("1"),
                                    QStringLiteral("-key"), QStringLiteral("caller"), QStringLiteral("100"),
                                    QStringLiteral("-key"), QStringLiteral("identity"),
                                    QStringLiteral("P-Asserted-Identity: <sip:0%1@127.0.0.1>").arg(number),
                                    QStringLiteral("-key"), QStringLiteral("reason"), QStringLiteral("X-Test: 1"),
                                    QStringLiteral("-d"), QStringLiteral("500")}))
                return false;
            return phoneSystem.waitForFinished(20000) && phoneSystem.exitCode() == 0;
        };
        QVERIFY(call(kCustomerNumber));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 1, 15000);
        QCOMPARE(run.log().first().Number, kCustomerNumber);
        QCOMPARE(run.log().first().Remark, kCustomerName);

        QVERIFY(call(kCustomerNumber));
        QVERIFY(call(kOtherNumber));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().size(), 3, 15000);
        // Index 1 and 2 have to differ; a call logged twice would put the customer's number in
        // both.
        QCOMPARE(run.log().at(1).Number, kCustomerNumber);
        QCOMPARE(run.log().at(2).Number, kOtherNumber);
        QCOMPARE(run.process.state(), QProcess::Running);
    }

    void endRequestEndsAsExitDoes_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("logout (SIGTERM)") << int(SIGTERM);
        QTest::newRow("terminal gone (SIGHUP)") << int(SIGHUP);
    }

    // The session ends the program: it ends as "退出" ends it, the extension
    // unregistered from the phone system, the process ending normally.
    void endRequestEndsAsExitDoes()
    {
        QFETCH(int, signalNumber);
        // Declared before `run`, so the registrar is still there to hear the program unregister.
        // It serves up to 100 calls and does not stop after the first registration, and it grants
        // 300 s, far longer than the test lasts.
        test::SippProcess registrar;
        QVERIFY(
            registrar.start(QStringLiteral(QUORIX_SOURCE_DIR "/tests/callid/line/sip/scenarios/registrar_grant.xml"), 0,
                            {QStringLiteral("-m"), QStringLiteral("100"), QStringLiteral("-key"),
                             QStringLiteral("granted"), QStringLiteral("300")}));
        QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
        const quint16 registrarPort = registrar.port();
        ProgramRun run;
        run.writeSettings("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n[YAC]\r\nENABLED=0\r\n"
                          "[SIP]\r\nSERVER=127.0.0.1\r\nUSER=8001\r\nPASSWORD=s3cret\r\nBIND=127.0.0.1\r\n"
                          "KEEPALIVE=0\r\nPORT=" +
                          QByteArray::number(registrarPort) + "\r\nLOCALPORT=" +
                          QByteArray::number(test::SippProcess::freeUdpPort()) + "\r\n[PORTS]\r\n" + missingPorts(1));
        run.start();
        // Monitoring starts by itself and registers.
        QTRY_VERIFY2_WITH_TIMEOUT(registrar.messages().contains(QStringLiteral("SIP/2.0 200 OK")),
                                  qPrintable(run.output()), 20000);
        // The registrar's trace shows its answer as it is sent; the pause lets the program take it
        // before it is told to end.
        QTest::qWait(300);
        // Matches a Contact parameter expires=0 or an Expires header of 0, and not the granted
        // 300, whose first digit is a 3.
        const QRegularExpression unregister(QStringLiteral("expires=0|Expires: *0\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
        // Must not be there yet, or the same check at the end would prove nothing.
        QVERIFY(!registrar.messages().contains(unregister));

        // Sent with kill() because QProcess can only terminate with SIGTERM or SIGKILL, and SIGHUP
        // is tested as well.
        QCOMPARE(::kill(pid_t(run.process.processId()), signalNumber), 0);
        QVERIFY2(run.process.waitForFinished(15000), qPrintable(run.output()));
        // A process ended by a signal it does not handle is reported as CrashExit, so NormalExit
        // shows that the program left by its own way out.
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY2(registrar.messages().contains(unregister), qPrintable(registrar.messages()));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
