#include "callid/line/sip/SipLineProvider.h"

#include "callid/line/sip/GlibContextPump.h"
#include "callid/line/sip/SipRegistrationReply.h"
#include "platform/ProgramDir.h"
#include "platform/SettingsTable.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUdpSocket>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_glib.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_tag_io.h>
#include <sofia-sip/tport_tag.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include <cstdarg>
#include <cstdio>

Q_LOGGING_CATEGORY(lcSip, "quorix.sip")

namespace quorix {

namespace {

// More often than every few seconds is a flood, not a keep-alive.
constexpr int kShortestKeepAliveSeconds = 5;
const char *const kKeepAliveProblem = "保活间隔必须是5到3600之间的秒数,或0(不发送)";

// An IPv6 address may be written in brackets, as in a SIP address.
QString withoutBrackets(const QString &address)
{
    return address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']'))
               ? address.mid(1, address.size() - 2)
               : address;
}

// Empty: the address toward the phone system.
QString sipBindProblem(const QString &bind)
{
    return bind.isEmpty() ? QString() : listenAddressProblem(withoutBrackets(bind));
}

const SettingsTable<SipSettings> &sipSettings()
{
    static const SettingsTable<SipSettings> table(
        QStringLiteral("SIP"),
        {
            {&SipSettings::server, {.key = "SERVER", .label = "电话系统地址:"}},
            {&SipSettings::port, portKey("PORT", "5060", "端口:")},
            {&SipSettings::transport, {.key = "TRANSPORT", .defaultValue = "udp", .label = "传输方式(udp/tcp):"}},
            {&SipSettings::user, {.key = "USER", .label = "分机号:"}},
            {&SipSettings::authUser, {.key = "AUTHUSER", .label = "认证用户名:"}},
            {&SipSettings::password, {.key = "PASSWORD", .label = "密码:", .secret = true}},
            {&SipSettings::registerLine,
             {.key = "REGISTER",
              .defaultValue = "1",
              .label = "注册为分机(1/0):",
              .problem = "注册只能填1(注册为分机)或0(只监听)"}},
            {&SipSettings::bind, {.key = "BIND", .label = "本机监听地址(空为自动):", .check = sipBindProblem}},
            {&SipSettings::localPort, portKey("LOCALPORT", "5060", "本机端口:")},
            // Bounded only when registering, see problem().
            {&SipSettings::expires,
             {.key = "EXPIRES",
              .defaultValue = "600",
              .label = "注册有效期(秒):",
              .min = 60,
              .max = 86400,
              .problem = "注册有效期必须是60到86400之间的秒数",
              .boundedByOthers = true}},
            {&SipSettings::allow,
             {.key = "ALLOW",
              .defaultValue = "127.0.0.1",
              .label = "允许的发送方(只监听时):",
              .size = 1024,
              .trimmed = false}},
            // The longest ring groups ring for minutes before they give up.
            {&SipSettings::ringTime,
             {.key = "RINGTIME",
              .defaultValue = "300",
              .label = "最长振铃时间(秒):",
              .min = 10,
              .max = 600,
              .problem = "最长振铃时间必须是10到600之间的秒数"}},
            // An address translation between the desk and the phone system
            // forgets a UDP mapping after 30 s or so.
            {&SipSettings::keepAlive,
             {.key = "KEEPALIVE",
              .defaultValue = "25",
              .label = "保活间隔(秒,0为不发送):",
              .min = 0,
              .max = 3600,
              .problem = kKeepAliveProblem}},
        });
    return table;
}

const QRegularExpression &userPattern()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._~+-]{1,64}$"));
    return re;
}

const QRegularExpression &hostPattern()
{
    static const QRegularExpression re(QStringLiteral("^([A-Za-z0-9.-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])$"));
    return re;
}

QHostAddress senderOf(nua_t *nua)
{
    msg_t *request = nua_current_request(nua);
    su_addrinfo_t *ai = request != nullptr ? msg_addrinfo(request) : nullptr;
    if (ai == nullptr || ai->ai_addr == nullptr)
        return QHostAddress();
    return plainAddress(QHostAddress(ai->ai_addr));
}

// The stack's own diagnostics join the program's, a line at a time.
void sofiaLogger(void *, char const *format, va_list args)
{
    static QByteArray pending;
    char piece[1024];
    std::vsnprintf(piece, sizeof piece, format, args);
    pending += piece;
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (!line.isEmpty())
            qCDebug(lcSip, "stack: %s", line.constData());
    }
    if (pending.size() > 4096)
        pending.clear();
}

// A CANCEL tells the other phones of a ring group that one of them answered
// ("SIP;cause=200;text=\"Call completed elsewhere\"", or the Q.850 cause 26,
// non-selected user clearing); without such a reason the caller gave up.
bool completedElsewhere(sip_t const *sip)
{
    for (sip_reason_t const *r = sip != nullptr ? sip->sip_reason : nullptr; r != nullptr; r = r->re_next) {
        const QByteArray protocol = QByteArray(r->re_protocol != nullptr ? r->re_protocol : "").toUpper();
        const QByteArray cause = r->re_cause != nullptr ? QByteArray(r->re_cause).trimmed() : QByteArray();
        if ((protocol == "SIP" && cause == "200") || (protocol == "Q.850" && cause == "26"))
            return true;
        if (r->re_text != nullptr && QByteArray(r->re_text).toLower().contains("completed elsewhere"))
            return true;
    }
    return false;
}

void initialiseSofia()
{
    static const bool done = [] {
        su_init();
        su_log_redirect(su_log_default, &sofiaLogger, nullptr);
        su_log_redirect(su_log_global, &sofiaLogger, nullptr);
        // P-Asserted-Identity and Remote-Party-ID are parsed only with the extensions.
        msg_mclass_t *mclass = sip_extend_mclass(nullptr);
        sip_update_default_mclass(mclass);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

SipSettings SipSettings::load()
{
    bool restored = true;
    SipSettings s = sipSettings().read(SystemSettingsFile(), &restored);
    s.transport = s.transport.toLower();
    s.passwordUnreadable = !restored;
    return s;
}

QString SipSettings::problem() const
{
    if (registerLine && server.isEmpty())
        return QStringLiteral("请填写电话系统(注册服务器)的地址");
    if (!server.isEmpty() && !hostPattern().match(server).hasMatch()) {
        // A SIP address writes an IPv6 address in brackets.
        if (QHostAddress(server).protocol() == QAbstractSocket::IPv6Protocol)
            return QStringLiteral("服务器地址无效: %1 (IPv6地址请写在方括号中: [%1])").arg(server);
        return QStringLiteral("服务器地址无效: %1").arg(server);
    }
    if (registerLine && !userPattern().match(user).hasMatch())
        return QStringLiteral("分机号(用户名)无效: %1").arg(user);
    if (!user.isEmpty() && !userPattern().match(user).hasMatch())
        return QStringLiteral("分机号(用户名)无效: %1").arg(user);
    if (!authUser.isEmpty() && !userPattern().match(authUser).hasMatch())
        return QStringLiteral("认证用户名无效: %1").arg(authUser);
    if (transport != QLatin1String("udp") && transport != QLatin1String("tcp"))
        return QStringLiteral("传输方式只能是udp或tcp");
    const SettingsTable<SipSettings> &table = sipSettings();
    QString problem = table.problemOf(&SipSettings::port, port);
    if (problem.isEmpty())
        problem = table.problemOf(&SipSettings::localPort, localPort);
    if (problem.isEmpty() && registerLine)
        problem = table.problemOf(&SipSettings::expires, expires);
    if (problem.isEmpty())
        problem = table.problemOf(&SipSettings::ringTime, ringTime);
    if (problem.isEmpty())
        problem = table.problemOf(&SipSettings::keepAlive, keepAlive);
    if (problem.isEmpty() && keepAlive > 0 && keepAlive < kShortestKeepAliveSeconds)
        problem = QString::fromUtf8(kKeepAliveProblem);
    if (problem.isEmpty())
        problem = sipBindProblem(bind);
    if (problem.isEmpty())
        problem = allowListProblem(allow);
    return problem;
}

// The SIP stack of an open line: its own GLib context, run from the event loop.
struct SipLineProvider::Stack {
    GMainContext *context = nullptr;
    su_root_t *root = nullptr;
    nua_t *nua = nullptr;
    nua_handle_t *registration = nullptr;
    nua_handle_t *keepAlive = nullptr;
    std::unique_ptr<GlibContextPump> pump;
    bool unregistered = false;
    bool shutDown = false;

    ~Stack()
    {
        pump.reset();
        if (root != nullptr)
            su_root_destroy(root);
        if (context != nullptr)
            g_main_context_unref(context);
    }
};

struct SipStackEvents {
    static void callback(nua_event_t event, int status, char const *phrase, nua_t *, nua_magic_t *magic,
                         nua_handle_t *nh, nua_hmagic_t *, sip_t const *sip, tagi_t tags[])
    {
        static_cast<SipLineProvider *>(magic)->handleEvent(int(event), status, QByteArray(phrase), nh, sip, tags);
    }
};

SipLineProvider::SipLineProvider(QObject *parent)
    : NetworkLineProvider({sipSettings(), QStringLiteral("SIP分机设置"),
                           QStringLiteral("SIP monitoring extension (sofia-sip)"), 0x53495001, lcSip()},
                          parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &SipLineProvider::startRegistration);
    refresh_.setSingleShot(true);
    connect(&refresh_, &QTimer::timeout, this, &SipLineProvider::startRegistration);
    connect(&keepAlive_, &QTimer::timeout, this, &SipLineProvider::sendKeepAlive);
    clock_.start();
}

SipLineProvider::~SipLineProvider() { close(); }

void SipLineProvider::setRetryDelays(int firstMs, int mostMs)
{
    firstDelayMs_ = firstMs;
    mostDelayMs_ = mostMs;
    delayMs_ = firstMs;
}

bool SipLineProvider::isOpen() const { return stack_ != nullptr; }

QString SipLineProvider::lineName() const
{
    const SipSettings s = isOpen() ? settings_ : SipSettings::load();
    if (s.server.isEmpty() && s.registerLine)
        return QStringLiteral("SIP分机 (未配置)");
    const QString where = s.server.isEmpty() ? QStringLiteral("本机:%1").arg(s.localPort) : s.server;
    return QStringLiteral("SIP分机 %1@%2").arg(s.user, where);
}

QString SipLineProvider::registrationText() const
{
    switch (registration_) {
    case SipRegistration::Closed:
        return QStringLiteral("未打开");
    case SipRegistration::ListeningOnly:
        return QStringLiteral("只监听(不注册)");
    case SipRegistration::Registering:
        return QStringLiteral("正在注册");
    case SipRegistration::Registered:
        return QStringLiteral("已注册");
    case SipRegistration::Refused:
        return QStringLiteral("注册被拒绝: %1").arg(registrationDetail_);
    case SipRegistration::Unreachable:
        return QStringLiteral("无法注册: %1").arg(registrationDetail_);
    }
    return QString();
}

void SipLineProvider::setRegistration(SipRegistration state, const QString &detail)
{
    const bool changed = state != registration_ || detail != registrationDetail_;
    registration_ = state;
    registrationDetail_ = detail;
    if (changed)
        Q_EMIT capsChanged();
    if (changed && !closing_) {
        Q_EMIT registrationChanged(state);
        // Without the phone system's registration no call will come.
        setInService(state != SipRegistration::Refused && state != SipRegistration::Unreachable);
    }
}

qint32 SipLineProvider::open()
{
    if (isOpen())
        return 0;
    setOpenErrorText(QString());
    const SipSettings s = SipSettings::load();
    const QString problem = s.problem();
    if (!problem.isEmpty()) {
        qCWarning(lcSip, "settings in [SIP]: %s", qPrintable(problem));
        setOpenErrorText(problem);
        return LINEERR_INVALADDRESS;
    }
    allow_ = s.registerLine ? AllowList() : AllowList(s.allow);

    initialiseSofia();
    auto stack = std::make_unique<Stack>();
    stack->context = g_main_context_new();
    stack->root = su_glib_root_create(this);
    if (stack->root == nullptr) {
        setOpenErrorText(QStringLiteral("SIP协议栈无法启动"));
        return LINEERR_RESOURCEUNAVAIL;
    }
    // Everything runs on this thread, from the event loop.
    su_root_threading(stack->root, 0);
    g_source_attach(su_glib_root_gsource(stack->root), stack->context);
    stack->pump = std::make_unique<GlibContextPump>(stack->context);
    stack->pump->setReadScreen([this](int fd) { return screenDatagrams(fd); });

    const QString bind = withoutBrackets(s.bind);
    const QString host = bind.isEmpty() ? QStringLiteral("*")
                         : QHostAddress(bind).protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(bind)
                             : bind;
    const QByteArray url =
        QStringLiteral("sip:%1:%2;transport=%3").arg(host).arg(s.localPort).arg(s.transport).toUtf8();
    const int keepAliveMs = keepAliveOverrideMs_ >= 0 ? keepAliveOverrideMs_ : s.keepAlive * 1000;
    const bool stream = s.transport == QLatin1String("tcp");
    stack->nua = nua_create(stack->root, &SipStackEvents::callback, this, NUTAG_URL(url.constData()),
                            NUTAG_MEDIA_ENABLE(0), NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0), NUTAG_ENABLEMESSAGE(0),
                            // What the extension takes, and nothing else (PRACK and UPDATE belong to a ringing call).
                            SIPTAG_ALLOW_STR("INVITE, ACK, BYE, CANCEL, OPTIONS, PRACK, UPDATE"),
                            // It never answers, so a session's refresh is none of its business.
                            SIPTAG_SUPPORTED_STR("100rel"), NUTAG_SESSION_TIMER(0), NUTAG_MIN_SE(0),
                            // A phone system forking a call again repeats its request: that is
                            // the same call, not a loop.
                            NTATAG_MERGE_482(0),
                            // A connection to the phone system is kept open with blank lines.
                            TPTAG_KEEPALIVE(stream && s.registerLine ? unsigned(keepAliveMs) : 0U),
                            NTATAG_MAXSIZE(kMaxMessageBytes), TAG_END());
    if (stack->nua == nullptr) {
        qCWarning(lcSip, "cannot listen on %s", url.constData());
        setOpenErrorText(QStringLiteral("无法在 %1 上监听").arg(QString::fromUtf8(url)));
        return LINEERR_ALLOCATED;
    }
    stack_ = std::move(stack);
    settings_ = s;
    maxRingMs_ = ringTimeOverrideMs_ >= 0 ? ringTimeOverrideMs_ : s.ringTime * 1000;
    closing_ = false;
    delayMs_ = firstDelayMs_;
    qCDebug(lcSip, "listening on %s", url.constData());

    registrar_.clear();
    if (s.registerLine) {
        const QString server = withoutBrackets(s.server);
        const QHostAddress literal(server);
        if (!literal.isNull()) {
            registrar_ << plainAddress(literal);
            startRegistration();
        } else {
            // The contact is chosen toward the address the name stands for.
            registrarLookup_ = QHostInfo::lookupHost(server, this, [this](const QHostInfo &info) {
                registrarLookup_ = -1;
                for (const QHostAddress &a : info.addresses())
                    registrar_ << plainAddress(a);
                if (registrar_.isEmpty())
                    qCWarning(lcSip, "cannot resolve %s: %s", qPrintable(settings_.server),
                              qPrintable(info.errorString()));
                startRegistration();
            });
        }
        // Over UDP the way back through an address translation is kept open
        // by a small request (over TCP the stack sends blank lines).
        if (!stream && keepAliveMs > 0) {
            keepAlive_.start(keepAliveMs);
            qCDebug(lcSip, "keep-alive every %d ms", keepAliveMs);
        }
    } else {
        setRegistration(SipRegistration::ListeningOnly);
    }
    stack_->pump->runReady();
    return 0;
}

void SipLineProvider::close()
{
    if (!stack_)
        return;
    closing_ = true;
    retry_.stop();
    refresh_.stop();
    keepAlive_.stop();
    if (registrarLookup_ >= 0) {
        QHostInfo::abortHostLookup(registrarLookup_);
        registrarLookup_ = -1;
    }
    endAllCalls(false);
    Stack &s = *stack_;
    // Leave the phone system's ring group cleanly; a server that does not
    // answer does not hold the program up for long.
    if (s.registration != nullptr && registration_ == SipRegistration::Registered) {
        nua_unregister(s.registration, TAG_END());
        s.pump->runUntil(1500, [&s] { return s.unregistered; });
    }
    nua_shutdown(s.nua);
    s.pump->runUntil(3000, [&s] { return s.shutDown; });
    if (s.registration != nullptr)
        nua_handle_destroy(s.registration);
    s.registration = nullptr;
    if (s.keepAlive != nullptr)
        nua_handle_destroy(s.keepAlive);
    s.keepAlive = nullptr;
    if (s.shutDown) {
        nua_destroy(s.nua);
        stack_.reset();
    } else {
        // Destroying a stack that is still busy is not safe: it stops running
        // (nothing reaches this object any more) and its memory is left behind.
        qCWarning(lcSip, "SIP stack did not shut down in time; its memory is left behind");
        s.pump.reset();
        static_cast<void>(stack_.release());
    }
    setRegistration(SipRegistration::Closed);
    closing_ = false;
}

void SipLineProvider::startRegistration()
{
    if (!stack_ || !settings_.registerLine)
        return;
    Stack &s = *stack_;
    if (s.registration != nullptr)
        nua_handle_destroy(s.registration);
    s.registration = nullptr;
    refresh_.stop();
    authTries_ = 0;
    const QByteArray aor = QStringLiteral("sip:%1@%2").arg(settings_.user, settings_.server).toUtf8();
    const QByteArray registrar = QStringLiteral("sip:%1:%2;transport=%3")
                                     .arg(settings_.server)
                                     .arg(settings_.port)
                                     .arg(settings_.transport)
                                     .toUtf8();
    const QByteArray expires = QByteArray::number(settings_.expires);
    const QByteArray user = settings_.user.toUtf8();
    // Listening everywhere, the phone system is told the address that reaches
    // it, not whichever interface the stack finds first.
    QByteArray contact;
    const QHostAddress local =
        settings_.bind.isEmpty() && !registrar_.isEmpty() ? addressToward(registrar_.first()) : QHostAddress();
    if (!local.isNull()) {
        const QString host = local.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(local.toString())
                                 : local.toString();
        contact = QStringLiteral("<sip:%1@%2:%3;transport=%4>")
                      .arg(settings_.user, host)
                      .arg(settings_.localPort)
                      .arg(settings_.transport)
                      .toUtf8();
        qCDebug(lcSip, "contact toward %s: %s", qPrintable(registrar_.first().toString()), contact.constData());
    }
    s.registration =
        nua_handle(s.nua, nullptr, SIPTAG_TO_STR(aor.constData()), SIPTAG_FROM_STR(aor.constData()), TAG_END());
    nua_register(s.registration, NUTAG_REGISTRAR(registrar.constData()), SIPTAG_EXPIRES_STR(expires.constData()),
                 NUTAG_M_USERNAME(user.constData()),
                 TAG_IF(!contact.isEmpty(), SIPTAG_CONTACT_STR(contact.constData())),
                 // An extension on the office network: no probing of its own contact.
                 NUTAG_OUTBOUND("no-validate no-options-keepalive"), TAG_END());
    setRegistration(SipRegistration::Registering);
    s.pump->kick();
}

void SipLineProvider::registrationFailed(SipRegistration state, const QString &detail)
{
    if (stack_ && stack_->registration != nullptr) {
        nua_handle_destroy(stack_->registration);
        stack_->registration = nullptr;
    }
    setRegistration(state, detail);
    qCWarning(lcSip, "registration with %s: %s; trying again in %d ms", qPrintable(settings_.server),
              qPrintable(detail), delayMs_);
    if (!closing_)
        retry_.start(delayMs_);
    delayMs_ = std::min(delayMs_ * 2, mostDelayMs_);
}

void SipLineProvider::onRegisterReply(int status, const QByteArray &phrase, void *nh, void const *message)
{
    auto *sip = static_cast<sip_t const *>(message);
    if (!stack_ || nh != stack_->registration || status < 200)
        return;
    const QString detail = QStringLiteral("%1 %2").arg(status).arg(QString::fromLatin1(phrase));
    if (status < 300) {
        onRegistered(sip);
        return;
    }
    if ((status == 401 || status == 407) && sip != nullptr) {
        msg_auth_t const *challenge = status == 401 ? sip->sip_www_authenticate : sip->sip_proxy_authenticate;
        // The password never goes out in clear: only a Digest challenge is answered.
        if (challenge != nullptr && challenge->au_scheme != nullptr && qstricmp(challenge->au_scheme, "Digest") != 0) {
            registrationFailed(SipRegistration::Refused,
                               QStringLiteral("%1 (%2)").arg(detail, QString::fromLatin1(challenge->au_scheme)));
            return;
        }
        char const *realm = challenge != nullptr ? msg_params_find(challenge->au_params, "realm=") : nullptr;
        char const *stale = challenge != nullptr ? msg_params_find(challenge->au_params, "stale=") : nullptr;
        const bool isStale = stale != nullptr && QByteArray(stale).toLower().contains("true");
        // The same credentials again only when the server says its nonce ran out.
        if (realm != nullptr && challenge->au_scheme != nullptr && (authTries_ == 0 || isStale) &&
            !settings_.passwordUnreadable && authTries_ < 3) {
            ++authTries_;
            const QString authUser = settings_.authUser.isEmpty() ? settings_.user : settings_.authUser;
            const QByteArray credentials = QByteArray(challenge->au_scheme) + ':' + QByteArray(realm) + ':' +
                                           authUser.toUtf8() + ':' + settings_.password.toUtf8();
            nua_authenticate(stack_->registration, NUTAG_AUTH(credentials.constData()), TAG_END());
            stack_->pump->kick();
            return;
        }
        if (settings_.passwordUnreadable)
            qCWarning(lcSip, "the stored password cannot be restored; enter it again in the line settings");
        registrationFailed(SipRegistration::Refused, detail);
        return;
    }
    if (status == 403 || status == 404)
        registrationFailed(SipRegistration::Refused, detail);
    else
        registrationFailed(SipRegistration::Unreachable, detail);
}

// A 200 tells how long the registrar keeps the contact: no time at all is no
// registration. A shorter time than asked (registrars cap it) is refreshed
// before it runs out; only one so short that it would be refreshed every
// second or two is let go and made again a little later.
void SipLineProvider::onRegistered(void const *message)
{
    const qint64 granted =
        grantedSeconds(static_cast<sip_t const *>(message), settings_.user.toUtf8(), settings_.expires);
    if (granted <= 0) {
        registrationFailed(SipRegistration::Unreachable, QStringLiteral("200 OK, expires=0"));
        return;
    }
    if (granted * 1000 < minRefreshMs_) {
        const QString detail = QStringLiteral("200 OK, expires=%1").arg(granted);
        if (stack_ && stack_->registration != nullptr) {
            nua_handle_destroy(stack_->registration);
            stack_->registration = nullptr;
        }
        setRegistration(SipRegistration::Unreachable, detail);
        qCWarning(lcSip, "registration with %s: %s; registering again in %d s", qPrintable(settings_.server),
                  qPrintable(detail), minRefreshMs_ / 1000);
        if (!closing_)
            refresh_.start(minRefreshMs_);
        return;
    }
    authTries_ = 0;
    delayMs_ = firstDelayMs_;
    if (granted < settings_.expires && registration_ != SipRegistration::Registered)
        qCInfo(lcSip, "registrar %s granted %lld s of the %d s asked; refreshed before they run out",
               qPrintable(settings_.server), static_cast<long long>(granted), settings_.expires);
    setRegistration(SipRegistration::Registered);
    qCDebug(lcSip, "registered as %s@%s for %lld s", qPrintable(settings_.user), qPrintable(settings_.server),
            static_cast<long long>(granted));
}

QHostAddress SipLineProvider::addressToward(const QHostAddress &peer)
{
    // Connecting a datagram socket sends nothing; it only picks the route.
    QUdpSocket probe;
    probe.connectToHost(peer, 5060);
    if (!probe.waitForConnected(200))
        return QHostAddress();
    const QHostAddress local = plainAddress(probe.localAddress());
    const bool unbound = local == QHostAddress(QHostAddress::AnyIPv4) || local == QHostAddress(QHostAddress::AnyIPv6);
    return local.isNull() || unbound ? QHostAddress() : local;
}

void SipLineProvider::sendKeepAlive()
{
    if (!stack_ || closing_ || registrar_.isEmpty() || registration_ != SipRegistration::Registered)
        return;
    Stack &s = *stack_;
    if (s.keepAlive != nullptr)
        nua_handle_destroy(s.keepAlive);
    // Max-Forwards 0: the phone system answers it itself and sends it nowhere.
    const QByteArray aor = QStringLiteral("sip:%1@%2").arg(settings_.user, settings_.server).toUtf8();
    const QByteArray target =
        QStringLiteral("sip:%1:%2;transport=udp").arg(settings_.server).arg(settings_.port).toUtf8();
    s.keepAlive =
        nua_handle(s.nua, nullptr, SIPTAG_TO_STR(target.constData()), SIPTAG_FROM_STR(aor.constData()), TAG_END());
    nua_options(s.keepAlive, NUTAG_URL(target.constData()), SIPTAG_MAX_FORWARDS_STR("0"), TAG_END());
    qCDebug(lcSip, "keep-alive to %s", target.constData());
    s.pump->kick();
}

bool SipLineProvider::senderAllowed(const QHostAddress &peer) const
{
    if (peer.isNull())
        return false;
    return settings_.registerLine ? registrar_.contains(peer) : allow_.allows(peer);
}

void SipLineProvider::refuse(void *nh, int status, const char *phrase, const QString &why)
{
    // A scanner sends thousands: the first few are traced, then every hundredth.
    ++refused_;
    if (refused_ <= 10 || refused_ % 100 == 0)
        qCWarning(lcSip, "INVITE refused with %d (%s); %llu refused so far", status, qPrintable(why),
                  static_cast<unsigned long long>(refused_));
    auto *h = static_cast<nua_handle_t *>(nh);
    nua_respond(h, status, phrase, TAG_END());
    nua_handle_destroy(h);
}

void SipLineProvider::onInvite(void *nh, void const *message)
{
    auto *sip = static_cast<sip_t const *>(message);
    const QHostAddress peer = senderOf(stack_->nua);
    if (!senderAllowed(peer)) {
        refuse(nh, SIP_403_FORBIDDEN,
               QStringLiteral("sender %1 is not %2")
                   .arg(peer.toString(),
                        settings_.registerLine ? QStringLiteral("the registrar") : QStringLiteral("in ALLOW")));
        return;
    }
    if (continueForkedCall(nh, sip))
        return;
    // Over UDP the screen has counted the call already.
    if (!screensDatagrams() && !limiter_.take(peer.toString(), clock_.elapsed())) {
        refuse(nh, SIP_503_SERVICE_UNAVAILABLE, QStringLiteral("too many new calls from %1").arg(peer.toString()));
        return;
    }
    if (calls_.size() >= kMaxCallsInProgress)
        makeRoomForNewCall();
    const SipCaller caller = sip != nullptr ? sipCallerOf(sip) : SipCaller{};
    Call call;
    call.key = nextKey_++;
    call.timer = new QTimer(this);
    call.timer->setSingleShot(true);
    connect(call.timer, &QTimer::timeout, this, [this, nh] { ringTimeOver(nh); });
    call.timer->start(maxRingMs_);
    call.offered.start();
    call.peer = peer;
    if (sip != nullptr) {
        if (sip->sip_call_id != nullptr && sip->sip_call_id->i_id != nullptr)
            call.callId = sip->sip_call_id->i_id;
        if (sip->sip_from != nullptr && sip->sip_from->a_tag != nullptr)
            call.fromTag = sip->sip_from->a_tag;
        if (sip->sip_cseq != nullptr)
            call.cseq = sip->sip_cseq->cs_seq;
    }
    calls_.insert(nh, call);
    nua_respond(static_cast<nua_handle_t *>(nh), SIP_180_RINGING, TAG_END());
    qCDebug(lcSip, "call %u from %s (%s), sent by %s", call.key, caller.number.constData(), qPrintable(caller.name),
            qPrintable(peer.toString()));
    Q_EMIT callOffered(call.key);
    // The phone system's Call-ID is the same on every desk its INVITE reaches.
    const QString callKey = sip != nullptr && sip->sip_call_id != nullptr && sip->sip_call_id->i_id != nullptr
                                ? QStringLiteral("sip:") + QString::fromUtf8(sip->sip_call_id->i_id)
                                : QString();
    Q_EMIT callerIdKnown(call.key, caller.number, caller.name, QString(), callKey);
}

void SipLineProvider::ringTimeOver(void *nh)
{
    // Nobody ended it: the caller has hung up long ago, or the phone system lost the CANCEL.
    if (!stack_ || !calls_.contains(nh))
        return;
    qCWarning(lcSip, "call %u rang %d s and nobody ended it; it is over", calls_.value(nh).key, maxRingMs_ / 1000);
    nua_respond(static_cast<nua_handle_t *>(nh), SIP_480_TEMPORARILY_UNAVAILABLE, TAG_END());
    // A CANCEL heard before tells how it ended; without one this extension
    // stopped listening, and how the call ended is not known.
    endCall(nh, true, calls_.value(nh).outcome);
    stack_->pump->kick();
}

// A new call matters more than one that has rung longest: that one is ended.
void SipLineProvider::makeRoomForNewCall()
{
    void *oldest = nullptr;
    quint32 oldestKey = 0;
    for (auto it = calls_.cbegin(); it != calls_.cend(); ++it) {
        if (oldest == nullptr || it->key < oldestKey) {
            oldest = it.key();
            oldestKey = it->key;
        }
    }
    if (oldest == nullptr)
        return;
    qCWarning(lcSip, "%lld calls ringing; call %u, ringing longest, is ended for a new one",
              static_cast<long long>(calls_.size()), oldestKey);
    nua_respond(static_cast<nua_handle_t *>(oldest), SIP_480_TEMPORARILY_UNAVAILABLE, TAG_END());
    // This extension stops listening to it: how it ends is not known here.
    endCall(oldest, true, calls_.value(oldest).outcome);
}

bool SipLineProvider::continueForkedCall(void *nh, void const *message)
{
    auto *sip = static_cast<sip_t const *>(message);
    if (sip == nullptr || sip->sip_call_id == nullptr || sip->sip_call_id->i_id == nullptr ||
        sip->sip_from == nullptr || sip->sip_from->a_tag == nullptr || sip->sip_cseq == nullptr)
        return false;
    const QByteArray callId(sip->sip_call_id->i_id);
    const QByteArray fromTag(sip->sip_from->a_tag);
    const auto step = std::find_if(ending_.begin(), ending_.end(), [&](const Call &c) {
        return c.callId == callId && c.fromTag == fromTag && c.cseq == sip->sip_cseq->cs_seq;
    });
    if (step == ending_.end())
        return false;
    // The hunt group's next step: the call rings on, and ends as this step ends.
    Call call = *step;
    ending_.erase(step);
    call.outcome = CallOutcome::Unknown;
    call.rangMs = -1;
    call.timer->disconnect(this);
    connect(call.timer, &QTimer::timeout, this, [this, nh] { ringTimeOver(nh); });
    call.timer->start(int(std::max<qint64>(0, maxRingMs_ - call.offered.elapsed())));
    calls_.insert(nh, call);
    nua_respond(static_cast<nua_handle_t *>(nh), SIP_180_RINGING, TAG_END());
    qCDebug(lcSip, "call %u rings on in the phone system's next step", call.key);
    return true;
}

void SipLineProvider::holdEnd(void *nh)
{
    Call call = calls_.take(nh);
    if (stack_)
        nua_handle_destroy(static_cast<nua_handle_t *>(nh));
    call.timer->stop();
    call.timer->disconnect(this);
    const quint32 key = call.key;
    connect(call.timer, &QTimer::timeout, this, [this, key] {
        const auto it = std::find_if(ending_.begin(), ending_.end(), [key](const Call &c) { return c.key == key; });
        if (it == ending_.end())
            return;
        const Call over = *it;
        ending_.erase(it);
        reportEnd(over, true, over.outcome);
    });
    call.timer->start(kNextStepMs);
    ending_.append(call);
}

void SipLineProvider::reportEnd(const Call &call, bool report, CallOutcome outcome)
{
    const int rang = int(((call.rangMs >= 0 ? call.rangMs : call.offered.elapsed()) + 500) / 1000);
    call.timer->stop();
    call.timer->deleteLater();
    if (report)
        Q_EMIT callEnded(call.key, outcome, rang);
}

void SipLineProvider::endCall(void *nh, bool report, CallOutcome outcome)
{
    const auto it = calls_.find(nh);
    if (it == calls_.end())
        return;
    const Call call = *it;
    calls_.erase(it);
    if (stack_)
        nua_handle_destroy(static_cast<nua_handle_t *>(nh));
    reportEnd(call, report, outcome);
}

void SipLineProvider::endAllCalls(bool report)
{
    const QList<void *> handles = calls_.keys();
    for (void *nh : handles)
        endCall(nh, report);
    for (const Call &call : std::exchange(ending_, {}))
        reportEnd(call, report, call.outcome);
}

void SipLineProvider::onCallState(void *nh, void *tags)
{
    int state = nua_callstate_init;
    tl_gets(static_cast<tagi_t *>(tags), NUTAG_CALLSTATE_REF(state), TAG_END());
    if (state == nua_callstate_terminated && calls_.contains(nh)) {
        const Call &call = calls_[nh];
        qCDebug(lcSip, "call %u over", call.key);
        // Cancelled unanswered: a hunt group may ring this extension again in
        // its next step, as the same call.
        if (!closing_ && call.outcome == CallOutcome::Missed && !call.callId.isEmpty())
            holdEnd(nh);
        else
            endCall(nh, !closing_, call.outcome);
    }
}

void SipLineProvider::onCancel(void *nh, void const *message)
{
    const auto it = calls_.find(nh);
    if (it == calls_.end())
        return;
    // The time it rang ends here: answered elsewhere or given up, it rings no
    // more. The call is over when the stack says so (or, failing that, after
    // the ring time).
    it->outcome = completedElsewhere(static_cast<sip_t const *>(message)) ? CallOutcome::Answered : CallOutcome::Missed;
    it->rangMs = it->offered.elapsed();
    qCDebug(lcSip, "call %u cancelled: %s", it->key,
            it->outcome == CallOutcome::Answered ? "completed elsewhere" : "caller gave up");
}

bool SipLineProvider::screenDatagrams(int fd)
{
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0)
        return true;
    if (type == SOCK_STREAM)
        return screenConnection(fd);
    if (type != SOCK_DGRAM)
        return true;
    // A larger message is cut here, and dropped by the stack.
    screenBuffer_.resize(kMaxMessageBytes + 1);
    // A flood gives the event loop back now and then; the rest waits in the socket.
    for (int i = 0; i < 256; ++i) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, screenBuffer_.data(), size_t(screenBuffer_.size()), MSG_PEEK | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK; // the stack tells of other errors
        quint16 port = 0;
        if (from.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&from)->sin_port);
        else if (from.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&from)->sin6_port);
        else
            return true;
        const QHostAddress peer = plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&from)));
        QByteArray reply;
        if (admitDatagram(QByteArray::fromRawData(screenBuffer_.constData(), n), peer, port, &reply))
            return true;
        // A datagram read into no room is gone.
        static_cast<void>(::recv(fd, screenBuffer_.data(), 0, MSG_DONTWAIT));
        if (!reply.isEmpty())
            static_cast<void>(::sendto(fd, reply.constData(), size_t(reply.size()), MSG_DONTWAIT,
                                       reinterpret_cast<const sockaddr *>(&from), fromLength));
    }
    return false;
}

// Over TCP a sender cannot hide its address: a connection from one that is
// not allowed is cut before the stack reads from it.
bool SipLineProvider::screenConnection(int fd)
{
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0)
        return true;
    sockaddr_storage peerAddress{};
    socklen_t peerLength = sizeof peerAddress;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peerAddress), &peerLength) != 0)
        return true;
    const QHostAddress peer = plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&peerAddress)));
    // Until the registrar's name is resolved, the stack's own connection to it is not told apart.
    if (senderAllowed(peer) || (settings_.registerLine && registrar_.isEmpty()))
        return true;
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(fd, SHUT_RDWR);
    if (noteScreened())
        qCWarning(lcSip, "refused connection from %s, not being %s; %llu refused so far", qPrintable(peer.toString()),
                  settings_.registerLine ? "the registrar" : "in ALLOW", static_cast<unsigned long long>(screened_));
    // The stack reads the end of the connection and closes it.
    return true;
}

bool SipLineProvider::admitDatagram(const QByteArray &datagram, const QHostAddress &peer, quint16 port,
                                    QByteArray *reply)
{
    const auto sender = [&peer, port] { return QStringLiteral("%1:%2").arg(peer.toString()).arg(port); };
    const auto toTag = [] { return QByteArray::number(QRandomGenerator::global()->generate(), 16); };
    // Until the registrar's name is resolved, its answers are not told apart.
    if (!senderAllowed(peer) && !(settings_.registerLine && registrar_.isEmpty())) {
        // Nothing of it reaches the stack. It is read only when it is answered.
        const bool answer = replies_.take(clock_.elapsed());
        const SipRequestHead head = answer ? sipRequestHead(datagram) : SipRequestHead{};
        if (answer && head.isRequest && head.method != "ACK")
            *reply = sipStatelessResponse(datagram, SIP_403_FORBIDDEN, toTag());
        if (noteScreened())
            qCWarning(lcSip, "refused what %s sent, not being %s; %llu refused so far", qPrintable(sender()),
                      settings_.registerLine ? "the registrar" : "in ALLOW",
                      static_cast<unsigned long long>(screened_));
        return false;
    }
    const SipRequestHead head = sipRequestHead(datagram);
    // Responses and the rest: the stack drops what it does not expect and keeps nothing of it.
    if (!head.isRequest)
        return true;
    // A request about a ringing call (a CANCEL, say) comes from where its
    // INVITE came from, or from the registrar. Another host copying the
    // call's identifiers must not end it; it hears nothing, since an answer
    // would go to the caller named in the copied Via. (Another INVITE of the
    // call is a new transaction and ends nothing.)
    if (!head.callId.isEmpty() && head.method != "INVITE") {
        for (const Call &call : std::as_const(calls_)) {
            if (call.callId != head.callId)
                continue;
            if (peer == call.peer || registrar_.contains(peer))
                return true;
            if (noteScreened())
                qCWarning(lcSip,
                          "refused %s for call %u from %s, not from %s where the call came from; %llu refused so far",
                          head.method.left(16).constData(), call.key, qPrintable(sender()),
                          qPrintable(call.peer.toString()), static_cast<unsigned long long>(screened_));
            return false;
        }
    }
    if (head.method == "INVITE" && !limiter_.take(sender(), clock_.elapsed())) {
        if (replies_.take(clock_.elapsed()))
            *reply = sipStatelessResponse(datagram, SIP_503_SERVICE_UNAVAILABLE, toTag());
        if (noteScreened())
            qCWarning(lcSip, "refused INVITE from %s: too many new calls from it; %llu refused so far",
                      qPrintable(sender()), static_cast<unsigned long long>(screened_));
        return false;
    }
    return true;
}

bool SipLineProvider::noteScreened()
{
    // A scanner sends thousands: the first few are traced, then every thousandth.
    ++screened_;
    return screened_ <= 10 || screened_ % 1000 == 0;
}

void SipLineProvider::handleEvent(int event, int status, const QByteArray &phrase, void *nh, void const *sip,
                                  void *tags)
{
    if (!stack_)
        return;
    switch (nua_event_t(event)) {
    case nua_i_invite:
        if (closing_) {
            nua_respond(static_cast<nua_handle_t *>(nh), SIP_480_TEMPORARILY_UNAVAILABLE, TAG_END());
            nua_handle_destroy(static_cast<nua_handle_t *>(nh));
        } else {
            onInvite(nh, sip);
        }
        break;
    case nua_i_state:
        onCallState(nh, tags);
        break;
    case nua_i_cancel:
        onCancel(nh, sip);
        break;
    case nua_i_bye:
        qCDebug(lcSip, "caller ended the call: %s", nua_event_name(nua_event_t(event)));
        break;
    case nua_r_register:
        onRegisterReply(status, phrase, nh, sip);
        break;
    case nua_r_authenticate:
        // The stack could not answer the challenge (none it knows, say).
        if (nh == stack_->registration && status >= 300)
            registrationFailed(SipRegistration::Refused,
                               QStringLiteral("%1 %2").arg(status).arg(QString::fromLatin1(phrase)));
        break;
    case nua_r_unregister:
        if (status >= 200)
            stack_->unregistered = true;
        break;
    case nua_r_shutdown:
        if (status >= 200)
            stack_->shutDown = true;
        break;
    case nua_i_terminated:
        break;
    default:
        // Requests nobody asked for, on handles nobody holds.
        if (nh != nullptr && nua_event_is_incoming_request(nua_event_t(event)) && nh != stack_->registration &&
            !calls_.contains(nh))
            nua_handle_destroy(static_cast<nua_handle_t *>(nh));
        break;
    }
}

QList<LineConfigField> SipLineProvider::settingsFields() const { return sipSettings().fields(SipSettings::load()); }

QString SipLineProvider::checkTogether(const QList<LineConfigField> &fields) const
{
    SipSettings s = sipSettings().fromFields(fields);
    s.transport = s.transport.toLower();
    return s.problem();
}

} // namespace quorix
