/*
 * Answers caller lookups from a vCard address book that is already loaded. Find turns each contact
 * the book returns for a number into one CallerMatch, whose entry id is the kind of key
 * ShowContact passes back to the book.
 */
#include "callerinfo/AddressBookSource.h"

#include "callerinfo/VCardAddressBook.h"

namespace quorix {

AddressBookSource::AddressBookSource(std::unique_ptr<VCardAddressBook> book) : book_(std::move(book)) {}

AddressBookSource::~AddressBookSource() = default;

QStringList AddressBookSource::RowCaptions() const
{
    // The item captions are in the order of the texts Find gives.
    return {
        QStringLiteral("来电号码"), QStringLiteral("来电时间"), QStringLiteral("客户姓名"), QStringLiteral("家庭地址"),
        QStringLiteral("公司地址"), QStringLiteral("公司名称"), QStringLiteral("性    别"), QStringLiteral("生    日"),
        QStringLiteral("邮件地址"), QStringLiteral("附    注"),
    };
}

bool AddressBookSource::Find(const PhoneNumber &number, QList<CallerMatch> *matches, CallerProblem *)
{
    for (const EMAILS *e : book_->FindByPhone(number)) {
        // These eight texts line up with the captions from the third on. DisplayName stays first
        // because CCallerInfo logs the first text as the call's remark.
        matches->append(CallerMatch{{e->DisplayName, e->HomeAddress, e->BusinessAddress, e->CompanyName, e->Gender,
                                     e->Birthday, e->EmailAddress, e->Comment},
                                    e->EntryId});
    }
    // No contact is still success: FindCaller reports NoneFound, whereas false would mean Failed.
    return true;
}

RemarkKind AddressBookSource::NoMatchRemark() const { return RemarkKind::NotInAddressBook; }

void AddressBookSource::ShowContact(const QByteArray &entryId) { book_->ShowDetails(entryId); }

bool AddressBookSource::NewContact(QString *error) { return book_->NewContact(error); }

} // namespace quorix
