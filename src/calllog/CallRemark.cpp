/*
 * Turns a call's remark into the words that are stored, and stored words back into a remark. Both
 * directions share the constants below, so changing a text also changes what is recognised in
 * records already written; the older address book spelling shows how such a text stays readable.
 */
#include "calllog/CallRemark.h"

#include "calllog/CallerMarks.h"

namespace quorix {
namespace {

// Words only, no objects: remarks are written from static initialisers too.
constexpr char16_t kNotInDatabase[] = u"数据库中没有对应来电的通讯资料信息！";
constexpr char16_t kNotInAddressBook[] = u"通讯簿中没有对应来电的通讯资料信息！";
// How older versions spelt it; read, never written.
constexpr char16_t kNotInAddressBookOld[] = u"通讯薄中没有对应来电的通讯资料信息！";
constexpr char16_t kLookupFailed[] = u"资料查询失败";
constexpr char16_t kSentNameSuffix[] = u" (来电显示)";

QString words(const char16_t *text) { return QString::fromUtf16(text); }

} // namespace

QString RemarkWords(const CallRemark &remark)
{
    switch (remark.Kind) {
    case RemarkKind::None:
        return QString();
    case RemarkKind::Customer:
        return remark.Text;
    case RemarkKind::NotInDatabase:
        return words(kNotInDatabase);
    case RemarkKind::NotInAddressBook:
        return words(kNotInAddressBook);
    case RemarkKind::LookupFailed:
        return words(kLookupFailed);
    case RemarkKind::Blocked:
        return MarkText(CallerMark::Blocked);
    case RemarkKind::SentName:
        return remark.Text + words(kSentNameSuffix);
    }
    // Reached only by a value outside the enum; without a default, a compiler that checks enum
    // switches can report a kind left out.
    return QString();
}

CallRemark RemarkOf(const QString &text)
{
    if (text.isEmpty())
        return {};
    if (text == QStringView(kNotInDatabase))
        return {RemarkKind::NotInDatabase, {}};
    if (text == QStringView(kNotInAddressBook) || text == QStringView(kNotInAddressBookOld))
        return {RemarkKind::NotInAddressBook, {}};
    if (text == QStringView(kLookupFailed))
        return {RemarkKind::LookupFailed, {}};
    if (text == MarkText(CallerMark::Blocked))
        return {RemarkKind::Blocked, {}};
    // A name has to precede the suffix: "张三 (来电显示)" has 9 characters, the suffix 7, leaving "张三".
    // The suffix alone is read as Customer.
    const QStringView suffix(kSentNameSuffix);
    if (text.endsWith(suffix) && text.size() > suffix.size())
        return {RemarkKind::SentName, text.chopped(suffix.size())};
    return {RemarkKind::Customer, text};
}

} // namespace quorix
