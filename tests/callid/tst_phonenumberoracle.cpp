// The number reader against libphonenumber (python3-phonenumbers), over the
// forms people write every Chinese area code and mobile prefix in, and a few
// foreign numbers.
#include "callid/PhoneNumber.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

namespace {

// The rule name is more than a label: it is the key looked up in kDeliberate and the key of the
// tally printed at the end, so a renamed form must be renamed there too.
struct Form {
    QString rule; // which way of writing it
    QString text;
};

// Where we read a form differently from libphonenumber on purpose.
const QHash<QString, QString> kDeliberate{
    {QStringLiteral("trailing -N"),
     QStringLiteral("a last group of up to 4 digits after a whole long-distance number is how offices write an "
                    "extension; libphonenumber makes it part of an 8-digit local number")},
    {QStringLiteral("star"), QStringLiteral("'*' ends the number and starts an extension, as '#' does; "
                                            "libphonenumber drops the '*' and joins the digits")},
};

// Only ASCII digits move: '0' is U+0030, and adding 0xFEE0 gives U+FF10, the full-width zero.
// Blanks, brackets and '+' pass through unchanged.
QString fullWidth(const QString &s)
{
    QString out;
    for (const QChar c : s)
        out += (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? QChar(char16_t(c.unicode() + 0xFEE0)) : c;
    return out;
}

// A local number for the i-th area code: 8 digits, or 7 for every other
// three-digit area code, never starting with 0 or 1.
QString localNumber(int i, int length)
{
    // The first digit runs from 2 to 8, so the result cannot be taken for a trunk 0 or a mobile
    // number. The rest depends on i alone, which gives the same corpus on each run with the same
    // area codes; i = 0 and length 8 give 27977654.
    QString digits = QString::number(2 + i % 7);
    quint64 x = quint64(i) * 7919 + 1234567;
    while (digits.size() < length) {
        digits += QChar(u'0' + int(x % 10));
        // The added term is at least 93, so x does not run down to zero and fill the tail with
        // noughts.
        x = x / 10 + quint64(i + 3) * 31;
    }
    return digits;
}

// Takes the area code without its trunk 0 and the bare local number. The index i only decides
// whether the two rare forms at the end are added.
QList<Form> fixedLineForms(const QString &a, const QString &l, int i)
{
    // Seven digits split 3 and 4, eight split 4 and 4.
    const QString l1 = l.left(l.size() / 2);
    const QString l2 = l.mid(l.size() / 2);
    const QString t = QStringLiteral("0") + a;
    QList<Form> f{
        {u"trunk 0"_s, t + l},
        {u"no trunk 0"_s, a + l},
        {u"dash"_s, t + u"-"_s + l},
        {u"brackets"_s, u"("_s + t + u")"_s + l},
        {u"brackets blank"_s, u"("_s + t + u") "_s + l},
        {u"groups"_s, t + u" "_s + l1 + u" "_s + l2},
        {u"dots"_s, t + u"."_s + l1 + u"."_s + l2},
        {u"+86"_s, u"+86"_s + a + l},
        {u"+86 blanks"_s, u"+86 "_s + a + u" "_s + l},
        {u"+86 dashes"_s, u"+86-"_s + a + u"-"_s + l1 + u"-"_s + l2},
        {u"+86 (0)"_s, u"+86 (0)"_s + a + u" "_s + l},
        {u"0086"_s, u"0086"_s + a + l},
        {u"0086 blanks"_s, u"0086 "_s + a + u" "_s + l},
        {u"86 without +"_s, u"86"_s + a + l},
        {u"(+86)"_s, u"(+86) "_s + a + u" "_s + l},
        {u"full-width"_s, fullWidth(t + l)},
        {u"ext"_s, t + u"-"_s + l + u" ext 12"_s},
        {u"ext."_s, t + u"-"_s + l + u" ext. 12"_s},
        {u"EXT"_s, t + u" "_s + l + u" EXT 12"_s},
        {u"x"_s, t + u"-"_s + l + u" x 12"_s},
        {u"x joined"_s, t + u"-"_s + l + u"x12"_s},
        {u"#"_s, t + u"-"_s + l + u"#12"_s},
        {u";ext="_s, u"tel:+86-"_s + a + u"-"_s + l + u";ext=123"_s},
        // libphonenumber reads none of these three: they count only for us.
        {u"转"_s, t + u"-"_s + l + u" 转 123"_s},
        {u"分机"_s, t + u"-"_s + l + u" 分机 123"_s},
        {u"tab"_s, t + u"\t"_s + l},
    };
    // Written so now and then in a list of numbers, not in every one.
    if (i % 16 == 0)
        f.append({u"trailing -N"_s, t + u"-"_s + l + u"-3"_s});
    // The rarity matters for the 99.5 % limit at the end of the test. Among 32 area codes there
    // are 32 * 23 forms that libphonenumber reads, plus two "trailing -N" and one "star": at worst
    // 3 of 739 differ, about 0.4 %.
    if (i % 32 == 0)
        f.append({u"star"_s, t + l + u"*9"_s});
    return f;
}

// Expects the 11 digits of a mobile number without any prefix; the cuts below rely on that length.
QList<Form> mobileForms(const QString &m)
{
    const QString a = m.left(3), b = m.mid(3, 4), c = m.mid(7);
    return {
        {u"mobile"_s, m},
        {u"mobile 3-4-4 blanks"_s, a + u" "_s + b + u" "_s + c},
        {u"mobile 3-4-4 dashes"_s, a + u"-"_s + b + u"-"_s + c},
        {u"mobile trunk 0"_s, u"0"_s + m},
        {u"mobile +86"_s, u"+86"_s + m},
        {u"mobile +86 blanks"_s, u"+86 "_s + a + u" "_s + b + u" "_s + c},
        {u"mobile +86 dashes"_s, u"+86-"_s + a + u"-"_s + b + u"-"_s + c},
        {u"mobile 0086"_s, u"0086"_s + m},
        {u"mobile 86 without +"_s, u"86"_s + m},
        {u"mobile (+86)"_s, u"(+86)"_s + m},
        {u"mobile 86 0"_s, u"86 0 "_s + m},
        {u"mobile full-width"_s, fullWidth(m)},
        {u"mobile full-width +86"_s, QStringLiteral("＋８６") + fullWidth(m)},
        {u"mobile ext"_s, m + u" ext 8"_s},
    };
}

// The oracle parses with "CN" as its default region, so each entry needs its own "+" or "00" to be
// read as foreign. The "(0)" entries check that a trunk zero shown in brackets is left out of the
// national number.
const char *const kForeign[] = {
    "+1 415 555 2671",      "+14155552671",           "0014155552671",        "+1 (212) 555-0100",
    "+44 20 7946 0958",     "+44 (0)20 7946 0958",    "0044 (0)20 7946 0958", "+44 (0) 161 496 0000",
    "+852 2345 6789",       "00852 2345 6789",        "+81 3-1234-5678",      "+81 (0)3 1234 5678",
    "+49 30 1234567",       "+49 (0)30 1234567",      "+33 1 23 45 67 89",    "+33 (0)1 23 45 67 89",
    "+61 2 9876 5432",      "+886 2 2345 6789",       "+65 6123 4567",        "+82 2-312-3456",
    "+7 495 123-45-67",     "+91 98765 43210",        "+853 2812 3456",       "+41 (0)44 668 18 00",
    "+1 415 555 2671 x 12", "+44 20 7946 0958 ext 3",
};

// The area codes of the geocoding data the attribution table is made from.
QStringList areaCodes(QString *problem)
{
    // The directory macro is a string literal that the compiler joins to the rest of the path. The
    // problem text is set only when the file cannot be opened.
    const QString path = QStringLiteral(QUORIX_SOURCE_DIR "/tools/areagen/data/zh-86.txt");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = path + QStringLiteral(" cannot be read");
        return {};
    }
    QStringList codes;
    // The '|' directly after the code keeps longer prefixes out: "8610|" gives 10 and "86755|"
    // gives 755, while a line starting "861380|" does not match.
    static const QRegularExpression line(QStringLiteral("^86(10|2\\d|[3-9]\\d\\d)\\|"));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        // Keeps the first occurrence and the file's order. The position in this list becomes the i
        // that picks the local number and its length.
        if (m.hasMatch() && !codes.contains(m.captured(1)))
            codes.append(m.captured(1));
    }
    return codes;
}

// Prints one line for each input line, in the same order, because the test pairs answers with
// forms by index. The [:-1] drops the empty piece after the last newline, so the input has to end
// with one. National numbers are printed as integers and so carry no leading zeros.
const char kOracle[] = R"(
import sys, phonenumbers
for line in sys.stdin.read().split("\n")[:-1]:
    text = line.encode().decode("unicode_escape").encode("latin-1").decode("utf-8")
    try:
        n = phonenumbers.parse(text, "CN")
        print("%d\t%d\t%s" % (n.country_code, n.national_number, n.extension or ""))
    except phonenumbers.NumberParseException:
        print("-")
)";

// Sends each form as plain ASCII on one line, independent of the encoding Python picks for stdin.
// A tab becomes \x09 and 转 becomes \xe8\xbd\xac; the script undoes this in reverse order. The
// backslash is escaped as well, or the script would read it as the start of an escape.
QString escaped(const QString &text)
{
    QString out;
    for (const char c : text.toUtf8()) {
        // Plain char may be signed; without the cast a byte such as 0xE8 could be negative and be
        // formatted wrongly.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || u == '\\')
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

} // namespace

class TestPhoneNumberOracle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void agreesWithLibphonenumber();
};

void TestPhoneNumberOracle::agreesWithLibphonenumber()
{
    // Only /usr/bin is searched, so a python3 from another place in PATH is not used.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        QSKIP("/usr/bin/python3 is missing: install python3-phonenumbers (scripts/install-deps.sh)");
    // A separate run tells a missing module, which skips the test, from a failure of the oracle
    // script, which fails it.
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import phonenumbers")});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        QSKIP("python3-phonenumbers is missing: install it (scripts/install-deps.sh)");

    QString problem;
    const QStringList areas = areaCodes(&problem);
    if (areas.isEmpty())
        QSKIP(
            qPrintable(problem + QStringLiteral(": the area codes come from the attribution table's geocoding data")));

    QList<Form> corpus;
    for (int i = 0; i < areas.size(); ++i) {
        const QString &a = areas[i];
        // The condition covers both parts of the "or": two-digit codes get 8 digits, three-digit
        // codes get 8 at even and 7 at odd positions.
        const int length = a.size() == 2 || i % 2 == 0 ? 8 : 7;
        corpus += fixedLineForms(a, localNumber(i, length), i);
    }
    // 70 prefixes with 14 forms each, 980 in all. Parsing does not check that a prefix is
    // assigned, so the whole range can be used.
    for (int prefix = 130; prefix <= 199; ++prefix)
        corpus += mobileForms(QString::number(prefix) + localNumber(prefix, 8));
    for (const char *text : kForeign)
        corpus.append({QStringLiteral("foreign"), QString::fromUtf8(text)});

    QString input;
    for (const Form &f : std::as_const(corpus))
        input += escaped(f.text) + QLatin1Char('\n');
    QProcess oracle;
    oracle.start(python, {QStringLiteral("-c"), QString::fromLatin1(kOracle)});
    QVERIFY(oracle.waitForStarted());
    oracle.write(input.toLatin1());
    // The script reads stdin to its end before it answers; without closing the channel it would
    // wait until the timeout.
    oracle.closeWriteChannel();
    QVERIFY(oracle.waitForFinished(120000));
    QCOMPARE(oracle.exitCode(), 0);
    // The output ends with a newline, so the split yields one empty piece more than there are
    // forms. The size check also protects the indexing in the loop.
    const QList<QByteArray> answers = oracle.readAllStandardOutput().split('\n');
    QVERIFY(answers.size() > corpus.size());

    int read = 0;
    int agreed = 0;
    int extensionsAgreed = 0;
    QHash<QString, int> deliberate;
    QStringList unexplained;
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        const Form &f = corpus[i];
        const QList<QByteArray> fields = answers[i].split('\t');
        const PhoneNumber n = ParsePhoneNumber(f.text);
        // A number gives three fields even without an extension, since both tabs are printed; the
        // "-" answer gives one.
        if (fields.size() != 3) {
            // Not a number to libphonenumber: 转, 分机 and tabs. Ours reads them.
            if (!n.IsCallable())
                unexplained << QStringLiteral("%1: we read nothing in %2").arg(f.rule, f.text);
            continue;
        }
        ++read;
        const QString country = QString::fromLatin1(fields[0]);
        const QString national = QString::fromLatin1(fields[1]);
        const QString extension = QString::fromLatin1(fields[2]);
        // For the International kind, National starts with the country code, which libphonenumber
        // reports apart: 14155552671 with country 1 is compared as 4155552671.
        const QString ours = n.Kind == NumberKind::International ? n.National.mid(n.Country.size()) : n.National;
        const bool sameNational = n.Country == country && ours == national;
        const bool sameExtension = n.Extension == extension;
        // Counted before the deliberate rules are looked at, so an excused form still lowers the
        // rate.
        agreed += sameNational ? 1 : 0;
        extensionsAgreed += sameExtension ? 1 : 0;
        if (sameNational && sameExtension)
            continue;
        if (kDeliberate.contains(f.rule)) {
            ++deliberate[f.rule];
            continue;
        }
        unexplained << QStringLiteral("%1: %2 -> ours +%3 %4 ext %5, libphonenumber +%6 %7 ext %8")
                           .arg(f.rule, f.text, n.Country, ours, n.Extension, country, national, extension);
    }
    const double agreement = 100.0 * agreed / read;
    qInfo("%lld written forms, %d read by libphonenumber: national number agrees on %d (%.2f %%), extension on "
          "%d (%.2f %%)",
          qlonglong(corpus.size()), read, agreed, agreement, extensionsAgreed, 100.0 * extensionsAgreed / read);
    for (auto it = deliberate.cbegin(); it != deliberate.cend(); ++it)
        qInfo("deliberate: %d forms \"%s\": %s", it.value(), qPrintable(it.key()), qPrintable(kDeliberate[it.key()]));
    // Comes after the figures are logged because QFAIL leaves the function.
    if (!unexplained.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 disagreements no rule explains, first: ").arg(unexplained.size()) +
                         unexplained.mid(0, 10).join(QStringLiteral("\n"))));
    // No unexplained difference is left here, so this limits the share of forms that the
    // deliberate rules may excuse.
    QVERIFY2(agreement >= 99.5, qPrintable(QString::number(agreement)));
}

QTEST_GUILESS_MAIN(TestPhoneNumberOracle)
#include "tst_phonenumberoracle.moc"
