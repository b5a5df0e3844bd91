/*
 * Checks the settings of the YAC, NCID and SIP line devices in both directions, each test working
 * in a temporary program folder. On the way in, a section is written to sysset.ini, loaded, and
 * flattened into one string for comparison. On the way out, scripted answers go through the
 * configuration dialog of a LocalLineService holding a single provider, and the file is then
 * examined. Loading is lenient and takes over odd numbers as they are, while the dialog refuses
 * them. The last test makes protecting the password fail and expects the file to stay untouched.
 */
#include "callid/line/LocalLineService.h"
#include "callid/line/ncid/NcidLineProvider.h"
#include "callid/line/sip/SipLineProvider.h"
#include "callid/line/yac/YacLineProvider.h"
#include "platform/PrivateProfile.h"
#include "support/LineTestSupport.h"
#include "support/TestSupport.h"

#include <QTest>

#include <memory>

using namespace quorix;

namespace {

// One string per settings object lets a single expected column serve all three kinds, and a failed
// comparison shows the fields together. Flags are printed as 0 or 1.
QString describe(const YacSettings &s)
{
    return QStringLiteral("bind=%1 port=%2 enabled=%3 allow=%4")
        .arg(s.bind)
        .arg(s.port)
        .arg(int(s.enabled))
        .arg(s.allow);
}

QString describe(const NcidSettings &s) { return QStringLiteral("host=%1 port=%2").arg(s.host).arg(s.port); }

// The order of the pieces must match the expected strings in the table, since the comparison is of
// the whole text. The unreadable flag is included because an empty password alone does not tell a
// missing one from one that could not be restored.
QString describe(const SipSettings &s)
{
    return QStringList{QStringLiteral("server=") + s.server,
                       QStringLiteral("port=%1").arg(s.port),
                       QStringLiteral("transport=") + s.transport,
                       QStringLiteral("user=") + s.user,
                       QStringLiteral("authuser=") + s.authUser,
                       QStringLiteral("password=") + s.password,
                       QStringLiteral("unreadable=%1").arg(int(s.passwordUnreadable)),
                       QStringLiteral("register=%1").arg(int(s.registerLine)),
                       QStringLiteral("bind=") + s.bind,
                       QStringLiteral("localport=%1").arg(s.localPort),
                       QStringLiteral("expires=%1").arg(s.expires),
                       QStringLiteral("allow=") + s.allow,
                       QStringLiteral("ringtime=%1").arg(s.ringTime),
                       QStringLiteral("keepalive=%1").arg(s.keepAlive)}
        .join(QLatin1Char(' '));
}

// Any kind other than YAC and NCID is taken as SIP, here and in providerOf, so a misspelt kind in
// a row would test SIP.
QString loadAndDescribe(const QString &kind)
{
    if (kind == QLatin1String("YAC"))
        return describe(YacSettings::load());
    if (kind == QLatin1String("NCID"))
        return describe(NcidSettings::load());
    return describe(SipSettings::load());
}

std::unique_ptr<LineProvider> providerOf(const QString &kind)
{
    if (kind == QLatin1String("YAC"))
        return std::make_unique<YacLineProvider>();
    if (kind == QLatin1String("NCID"))
        return std::make_unique<NcidLineProvider>();
    return std::make_unique<SipLineProvider>();
}

// The dialogs must show exactly these texts, and the port text is shared by all three kinds. The
// limits named are inclusive: the rows below try the first values outside, such as 0 and 65536 for
// a port or 59 and 86401 for the expiry.
const QString kPortProblem = QStringLiteral("端口必须是1到65535之间的数字");
const QString kExpiresProblem = QStringLiteral("注册有效期必须是60到86400之间的秒数");
const QString kRingTimeProblem = QStringLiteral("最长振铃时间必须是10到600之间的秒数");
// Zero lies outside the range but is valid, as it turns the sending off. A small value such as 3
// is therefore refused while 0 is saved.
const QString kKeepAliveProblem = QStringLiteral("保活间隔必须是5到3600之间的秒数,或0(不发送)");

} // namespace

// What the line devices read from their sections of sysset.ini, and which
// edited values their settings dialogs refuse, with which text.
class TestLineSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingAndGarbageValues_data();
    void missingAndGarbageValues();
    void dialogRefusesWrongValues_data();
    void dialogRefusesWrongValues();
    void secretThatCannotBeProtectedIsNotSaved();
};

// An empty section column means that no sysset.ini is written at all, which is how the defaults
// are tested.
void TestLineSettings::missingAndGarbageValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("expected");

    const QString yacDefaults = QStringLiteral("bind=127.0.0.1 port=10629 enabled=1 allow=127.0.0.1");
    QTest::newRow("YAC without file") << QStringLiteral("YAC") << QByteArray() << yacDefaults;
    // Section and key names match in any case. ENABLED and ALLOW are not in the file and keep
    // their defaults.
    QTest::newRow("YAC, keys of another case")
        << QStringLiteral("YAC") << QByteArray("[yac]\r\nbind=0.0.0.0\r\nPort=2000\r\n")
        << QStringLiteral("bind=0.0.0.0 port=2000 enabled=1 allow=127.0.0.1");
    // A key that is there but holds no number gives 0, not the default. PORT=abc is read as 0
    // rather than 10629, and ENABLED=yes turns the device off.
    QTest::newRow("YAC, words for numbers")
        << QStringLiteral("YAC") << QByteArray("[YAC]\r\nPORT=abc\r\nENABLED=yes\r\n")
        << QStringLiteral("bind=127.0.0.1 port=0 enabled=0 allow=127.0.0.1");
    // Loading does not check ranges, so code using the settings can meet port 70000. For the flag,
    // whatever is not zero counts as on, so 2 becomes 1.
    QTest::newRow("YAC, numbers out of range are read as they are")
        << QStringLiteral("YAC") << QByteArray("[YAC]\r\nPORT=70000\r\nENABLED=2\r\n")
        << QStringLiteral("bind=127.0.0.1 port=70000 enabled=1 allow=127.0.0.1");
    // Reading stops at the first character that is not part of the number: -12x gives -12, sign
    // included.
    QTest::newRow("YAC, a number followed by more")
        << QStringLiteral("YAC") << QByteArray("[YAC]\r\nPORT=-12x\r\n")
        << QStringLiteral("bind=127.0.0.1 port=-12 enabled=1 allow=127.0.0.1");
    QTest::newRow("YAC, empty values") << QStringLiteral("YAC")
                                       << QByteArray("[YAC]\r\nBIND=\r\nPORT=\r\nENABLED=\r\nALLOW=\r\n")
                                       << QStringLiteral("bind= port=0 enabled=0 allow=");
    // BIND keeps 255 of its 300 characters and ALLOW 1023 of its 1100. The surplus is dropped
    // without an error.
    QTest::newRow("YAC, long values cut to their room")
        << QStringLiteral("YAC")
        << "[YAC]\r\nBIND=" + QByteArray(300, 'b') + "\r\nALLOW=" + QByteArray(1100, 'a') + "\r\n"
        << QStringLiteral("bind=%1 port=10629 enabled=1 allow=%2")
               .arg(QString(255, QLatin1Char('b')), QString(1023, QLatin1Char('a')));

    QTest::newRow("NCID without file") << QStringLiteral("NCID") << QByteArray() << QStringLiteral("host= port=3333");
    // The blanks around pbx are dropped on reading, and the empty port gives 0 instead of 3333.
    QTest::newRow("NCID, empty port") << QStringLiteral("NCID") << QByteArray("[NCID]\r\nHOST= pbx \r\nPORT=\r\n")
                                      << QStringLiteral("host=pbx port=0");
    QTest::newRow("NCID, port out of range")
        << QStringLiteral("NCID") << QByteArray("[NCID]\r\nHOST=pbx\r\nPORT=99999\r\n")
        << QStringLiteral("host=pbx port=99999");

    const QString sipDefaults =
        QStringLiteral("server= port=5060 transport=udp user= authuser= password= unreadable=0 "
                       "register=1 bind= localport=5060 expires=600 allow=127.0.0.1 ringtime=300 keepalive=25");
    QTest::newRow("SIP without file") << QStringLiteral("SIP") << QByteArray() << sipDefaults;
    // TRANSPORT is lowered to tcp, so later code need not care about case. The password plain
    // comes back as it stands, and the numbers -1 and 99999 are kept. KEEPALIVE is not in the
    // section and stays 25, while RINGTIME, which starts with a word, becomes 0.
    QTest::newRow("SIP, garbage") << QStringLiteral("SIP")
                                  << QByteArray("[SIP]\r\nPORT=x\r\nTRANSPORT=TCP\r\nREGISTER=no\r\nLOCALPORT=99999\r\n"
                                                "EXPIRES=-1\r\nPASSWORD=plain\r\nRINGTIME=one minute\r\n")
                                  << QStringLiteral("server= port=0 transport=tcp user= authuser= password=plain "
                                                    "unreadable=0 register=0 bind= localport=99999 expires=-1 "
                                                    "allow=127.0.0.1 ringtime=0 keepalive=25");
    // Unlike the plain password above, this value yields an empty password with the flag set. The
    // other keys of the section are still read, and REGISTER=7 counts as 1.
    QTest::newRow("SIP, password that cannot be restored")
        << QStringLiteral("SIP")
        << QByteArray("[SIP]\r\nSERVER=pbx\r\nUSER=8001\r\nPASSWORD=QXP1:AAAA\r\nREGISTER=7\r\n")
        << QStringLiteral("server=pbx port=5060 transport=udp user=8001 authuser= password= unreadable=1 register=1 "
                          "bind= localport=5060 expires=600 allow=127.0.0.1 ringtime=300 keepalive=25");
}

// The temporary folder has to exist before the settings are loaded, because load() takes no path
// and finds sysset.ini through the program folder.
void TestLineSettings::missingAndGarbageValues()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, section);
    QFETCH(QString, expected);
    test::TempProgramDir dir;
    if (!section.isEmpty())
        dir.write(QStringLiteral("sysset.ini"), section);
    QCOMPARE(loadAndDescribe(kind), expected);
}

// Each row lists only the fields the user changes; the others keep what the dialog starts with,
// here the defaults. An empty problem means that the values are accepted and written.
void TestLineSettings::dialogRefusesWrongValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("typed"); // KEY=value
    QTest::addColumn<QString>("problem");   // empty: saved

    const QString yac = QStringLiteral("YAC");
    QTest::newRow("YAC port 0") << yac << QStringList{QStringLiteral("PORT=0")} << kPortProblem;
    QTest::newRow("YAC port not a number") << yac << QStringList{QStringLiteral("PORT=12ab")} << kPortProblem;
    QTest::newRow("YAC port too high") << yac << QStringList{QStringLiteral("PORT=65536")} << kPortProblem;
    // Both values are wrong but only one problem is reported, so this row fixes the order of the
    // checks: address first, then port.
    QTest::newRow("YAC bind before port")
        << yac << QStringList{QStringLiteral("BIND=nowhere"), QStringLiteral("PORT=0")}
        << QStringLiteral("监听地址无效: nowhere");
    // The first entry is valid and the second is not, since an IPv4 prefix has at most 32 bits.
    // The message quotes the whole list, not just the bad entry.
    QTest::newRow("YAC allow") << yac << QStringList{QStringLiteral("ALLOW=127.0.0.1 10.0.0.0/40")}
                               << QStringLiteral("允许的发送方地址无效: 127.0.0.1 10.0.0.0/40");
    // Blanks are removed before the checks, so " 80 " passes as a port.
    QTest::newRow("YAC blanks around values")
        << yac << QStringList{QStringLiteral("BIND= 0.0.0.0 "), QStringLiteral("PORT= 80 ")} << QString();

    const QString ncid = QStringLiteral("NCID");
    QTest::newRow("NCID without host") << ncid << QStringList{QStringLiteral("HOST=")}
                                       << QStringLiteral("请填写NCID服务器的地址");
    // A blank inside the name cannot be trimmed away. The host is refused with the same text as an
    // empty one.
    QTest::newRow("NCID host with a blank")
        << ncid << QStringList{QStringLiteral("HOST=a b")} << QStringLiteral("请填写NCID服务器的地址");
    QTest::newRow("NCID host before port") << ncid << QStringList{QStringLiteral("HOST="), QStringLiteral("PORT=0")}
                                           << QStringLiteral("请填写NCID服务器的地址");
    QTest::newRow("NCID port") << ncid << QStringList{QStringLiteral("HOST=pbx"), QStringLiteral("PORT=x")}
                               << kPortProblem;
    QTest::newRow("NCID saved") << ncid << QStringList{QStringLiteral("HOST= pbx.local ")} << QString();

    const QString sip = QStringLiteral("SIP");
    // The least that a registering extension needs. Rows add their one wrong value to it, so that
    // a missing server or user does not get reported instead.
    const QStringList extension{QStringLiteral("SERVER=pbx.example"), QStringLiteral("USER=8001")};
    QTest::newRow("SIP without server") << sip << QStringList() << QStringLiteral("请填写电话系统(注册服务器)的地址");
    QTest::newRow("SIP register 2") << sip << extension + QStringList{QStringLiteral("REGISTER=2")}
                                    << QStringLiteral("注册只能填1(注册为分机)或0(只监听)");
    // 01 is refused although its number is 1, so it is the text that has to be 1 or 0.
    QTest::newRow("SIP register 01") << sip << extension + QStringList{QStringLiteral("REGISTER=01")}
                                     << QStringLiteral("注册只能填1(注册为分机)或0(只监听)");
    QTest::newRow("SIP port before register")
        << sip << extension + QStringList{QStringLiteral("PORT=0"), QStringLiteral("REGISTER=2")} << kPortProblem;
    QTest::newRow("SIP local port") << sip << extension + QStringList{QStringLiteral("LOCALPORT=x")} << kPortProblem;
    // No server is given here either, yet the expiry is what gets reported: text that is no number
    // is found before the missing server.
    QTest::newRow("SIP expiry not a number") << sip << QStringList{QStringLiteral("EXPIRES=abc")} << kExpiresProblem;
    QTest::newRow("SIP expiry too short")
        << sip << extension + QStringList{QStringLiteral("EXPIRES=59")} << kExpiresProblem;
    QTest::newRow("SIP expiry too long") << sip << extension + QStringList{QStringLiteral("EXPIRES=86401")}
                                         << kExpiresProblem;
    // With REGISTER=0 neither a server nor a user is needed, and an expiry of 10, below the limit
    // of 60, is let through.
    QTest::newRow("SIP short expiry when only listening")
        << sip << QStringList{QStringLiteral("REGISTER=0"), QStringLiteral("EXPIRES=10")} << QString();
    QTest::newRow("SIP ring time too short")
        << sip << extension + QStringList{QStringLiteral("RINGTIME=9")} << kRingTimeProblem;
    QTest::newRow("SIP ring time too long")
        << sip << extension + QStringList{QStringLiteral("RINGTIME=601")} << kRingTimeProblem;
    QTest::newRow("SIP ring time when only listening")
        << sip << QStringList{QStringLiteral("REGISTER=0"), QStringLiteral("RINGTIME=45")} << QString();
    QTest::newRow("SIP transport") << sip << extension + QStringList{QStringLiteral("TRANSPORT=tls")}
                                   << QStringLiteral("传输方式只能是udp或tcp");
    // Capitals are accepted and written as typed, since the test reads back TCP. Loading is what
    // lowers them.
    QTest::newRow("SIP transport in capitals")
        << sip << extension + QStringList{QStringLiteral("TRANSPORT=TCP")} << QString();
    QTest::newRow("SIP user") << sip << QStringList{QStringLiteral("SERVER=pbx"), QStringLiteral("USER=80 01")}
                              << QStringLiteral("分机号(用户名)无效: 80 01");
    QTest::newRow("SIP auth user") << sip << extension + QStringList{QStringLiteral("AUTHUSER=a:b")}
                                   << QStringLiteral("认证用户名无效: a:b");
    // An IPv6 address is written in brackets in a SIP address; the refusal says so.
    QTest::newRow("SIP server IPv6 without brackets")
        << sip << QStringList{QStringLiteral("SERVER=::1"), QStringLiteral("USER=8001")}
        << QStringLiteral("服务器地址无效: ::1 (IPv6地址请写在方括号中: [::1])");
    // The brackets are part of the accepted value and are still there in the file. The bare ::1 in
    // the row above is refused.
    QTest::newRow("SIP server IPv6 in brackets")
        << sip << QStringList{QStringLiteral("SERVER=[::1]"), QStringLiteral("USER=8001")} << QString();
    QTest::newRow("SIP listening address in brackets")
        << sip << extension + QStringList{QStringLiteral("BIND=[::1]")} << QString();
    // The last part, 300, is above the 255 that an IPv4 address allows.
    QTest::newRow("SIP listening address") << sip << extension + QStringList{QStringLiteral("BIND=192.168.1.300")}
                                           << QStringLiteral("监听地址无效: 192.168.1.300");
    QTest::newRow("SIP keep-alive too often")
        << sip << extension + QStringList{QStringLiteral("KEEPALIVE=3")} << kKeepAliveProblem;
    QTest::newRow("SIP keep-alive too rare")
        << sip << extension + QStringList{QStringLiteral("KEEPALIVE=3601")} << kKeepAliveProblem;
    QTest::newRow("SIP keep-alive off") << sip << extension + QStringList{QStringLiteral("KEEPALIVE=0")} << QString();
    // The list of senders is checked for a line that only listens, too.
    QTest::newRow("SIP allow when only listening")
        << sip << QStringList{QStringLiteral("REGISTER=0"), QStringLiteral("ALLOW=bogus")}
        << QStringLiteral("允许的发送方地址无效: bogus");
}

// A refused answer brings the dialog up again. As only one answer is scripted, the second showing
// is cancelled, which ends the loop.
void TestLineSettings::dialogRefusesWrongValues()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, typed);
    QFETCH(QString, problem);
    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    test::ScriptedLineConfigDialogs dialogs;
    LocalLineService service;
    service.addProvider(providerOf(kind));
    QMap<QString, QString> answer;
    // Each pair is cut at its first equals sign. HOST= gives an empty value, and further equals
    // signs would stay in the value.
    for (const QString &pair : typed)
        answer.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    dialogs.answers << answer; // then cancelled

    // The result is 0 in both cases: cancelling after a refusal is not an error for the caller.
    QCOMPARE(service.lineConfigDialog(0, nullptr, QString()), 0);
    QCOMPARE(dialogs.refusals, problem.isEmpty() ? QStringList() : QStringList{problem});
    QVERIFY(boxes.shown.isEmpty());
    const QString ini = dir.file(QStringLiteral("sysset.ini"));
    if (problem.isEmpty()) {
        QCOMPARE(dialogs.captions.size(), 1);
        // Blanks around a value are not kept.
        for (auto it = answer.cbegin(); it != answer.cend(); ++it)
            QCOMPARE(PrivateProfile::readString(ini, kind, it.key(), QStringLiteral("?"), 256), it.value().trimmed());
    } else {
        // Back to the dialog, then cancelled: nothing is written.
        QCOMPARE(dialogs.captions.size(), 2);
        // No row creates sysset.ini beforehand, so its absence proves that the refused values did
        // not reach the disk.
        QVERIFY(!QFile::exists(ini));
    }
}

// The file has a server and a user to begin with, and the edit changes the user together with the
// password. If the user were saved before the password failed, the file would show 8002.
void TestLineSettings::secretThatCannotBeProtectedIsNotSaved()
{
    test::TempProgramDir dir;
    const QByteArray before = "[SIP]\r\nSERVER=pbx.example\r\nUSER=8001\r\n";
    dir.write(QStringLiteral("sysset.ini"), before);
    // Where the key would be kept is a file: no key can be made.
    dir.write(QStringLiteral("config"), "x");
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    // The folder for the key would have to be created below a path that is a plain file, which
    // fails even for a user with full rights.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file(QStringLiteral("config"))));
    test::RecordingMessageBoxes boxes;
    test::ScriptedLineConfigDialogs dialogs;
    LocalLineService service;
    service.addProvider(std::make_unique<SipLineProvider>());
    dialogs.answers << QMap<QString, QString>{{QStringLiteral("USER"), QStringLiteral("8002")},
                                              {QStringLiteral("PASSWORD"), QStringLiteral("s3cret")}};
    // The result is kept and compared only after the environment is restored. A failed QCOMPARE
    // leaves the function at once, and the changed variable would then remain for the rest of the
    // process.
    const qint32 rc = service.lineConfigDialog(0, nullptr, QString());
    // qgetenv gives an empty array for an unset variable, so in that case the variable is removed
    // rather than set to nothing.
    if (oldConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfigHome);

    QCOMPARE(rc, LINEERR_INIFILECORRUPT);
    // The count comes first because the next line reads the first entry. With an empty list the
    // test ends here.
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY2(dialogs.errors[0].startsWith(QStringLiteral("无法创建文件夹")), qPrintable(dialogs.errors[0]));
    // Nothing of the edit is written, the new user neither.
    QCOMPARE(dir.read(QStringLiteral("sysset.ini")), before);
    QVERIFY(boxes.shown.isEmpty());
}

// Runs without a graphical application object, so the dialogs and message boxes must be replaced
// by the test doubles above.
QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_linesettings.moc"
