/*
 * Converts between GBK bytes and QString with iconv, one character at a time, so that a character
 * iconv refuses costs one replacement mark and the text around it survives. ASCII bypasses iconv
 * and works even when no descriptor could be opened. gbkCharLength decides where a character ends;
 * fromGbk and truncateGbk both step by it and so agree on the boundaries.
 */
#include "platform/Gbk.h"

#include <QList>

#include <cerrno>
#include <iconv.h>
#include <mutex>

namespace quorix {
namespace {

// GBK lead bytes are 0x81..0xFE, trail bytes 0x40..0xFE except 0x7F.
bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (valid())
            iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts one unit; returns false when iconv refuses it.
    bool convert(const char *in, size_t inLen, char *out, size_t &outLen)
    {
        // Resets the descriptor's state, which an earlier refused unit may have left part way.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *src = const_cast<char *>(in);
        char *dst = out;
        size_t room = outLen;
        const size_t r = iconv(cd_, &src, &inLen, &dst, &room);
        if (r == static_cast<size_t>(-1) || inLen != 0)
            return false;
        outLen = outLen - room;
        return true;
    }

private:
    iconv_t cd_;
};

// One lock serves both directions, since a descriptor holds conversion state and cannot be used by
// two threads at once. It is not recursive: code holding it must not call toGbk or fromGbk.
std::mutex &iconvMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

int gbkCharLength(const char *data, qsizetype size)
{
    if (size <= 0)
        return 0;
    const auto c = static_cast<unsigned char>(data[0]);
    if (isLead(c) && size >= 2 && isTrail(static_cast<unsigned char>(data[1])))
        return 2;
    // A lead byte without a valid trail counts as 1, so a loop over the remaining bytes always
    // moves on.
    return 1;
}

QByteArray toGbk(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    std::lock_guard lock(iconvMutex());
    static Iconv conv("GBK", "UTF-32LE");
    // Whole code points keep a surrogate pair together, so a refused one gives a single '?'.
    const QList<uint> ucs4 = text.toUcs4();
    for (const uint cp : ucs4) {
        if (cp < 0x80) {
            out.append(static_cast<char>(cp));
            continue;
        }
        char buf[8];
        size_t len = sizeof buf;
        // UTF-32LE wants the low byte first: U+4E2D goes in as 2D 4E 00 00 and comes out as D6 D0.
        const char in[4] = {char(cp & 0xFF), char((cp >> 8) & 0xFF), char((cp >> 16) & 0xFF), char((cp >> 24) & 0xFF)};
        if (conv.valid() && conv.convert(in, 4, buf, len))
            out.append(buf, static_cast<qsizetype>(len));
        else
            out.append('?');
    }
    return out;
}

QString fromGbk(const char *data, qsizetype size)
{
    QString out;
    out.reserve(size);
    std::lock_guard lock(iconvMutex());
    static Iconv conv("UTF-16LE", "GBK");
    qsizetype i = 0;
    while (i < size) {
        // Runs of ASCII go over in one piece.
        qsizetype j = i;
        while (j < size && static_cast<unsigned char>(data[j]) < 0x80)
            ++j;
        if (j > i) {
            out.append(QLatin1StringView(data + i, j - i));
            i = j;
            continue;
        }
        // A lead and trail byte are one character even when GBK assigns it
        // nothing: read as one, the next character starts where
        // gbkCharLength and truncateGbk say it does.
        const int n = gbkCharLength(data + i, size - i);
        char16_t buf[4];
        size_t len = sizeof buf;
        if (n == 2 && conv.valid() && conv.convert(data + i, 2, reinterpret_cast<char *>(buf), len) && len >= 2) {
            for (size_t k = 0; k < len / 2; ++k)
                out.append(QChar(buf[k]));
        } else {
            out.append(QChar(0xFFFD));
        }
        i += n;
    }
    return out;
}

QString fromGbk(const QByteArray &bytes) { return fromGbk(bytes.constData(), bytes.size()); }

QByteArray truncateGbk(const QByteArray &gbk, qsizetype maxBytes)
{
    if (gbk.size() <= maxBytes)
        return gbk;
    if (maxBytes <= 0)
        return {};
    // Boundaries are found by walking from the start, as a trail byte can look like a lead. D6 D0
    // B9 FA cut to 3 stops at 2, since 2 + 2 exceeds 3.
    qsizetype i = 0;
    while (i < gbk.size()) {
        const int n = gbkCharLength(gbk.constData() + i, gbk.size() - i);
        if (i + n > maxBytes)
            break;
        i += n;
    }
    return gbk.left(i);
}

} // namespace quorix
