/*
 * Serves contacts from a vCard file or a folder of them. Load reads the store once into two
 * vectors that run in parallel: Rows_ holds the property rows and Contacts_ the contact made from
 * the row at the same index. FindByPhone searches that snapshot, and ShowDetails goes from an
 * entry identifier to the matching row. NewContact writes to the store on disk but leaves the
 * snapshot alone. Load has to come first, since ShowDetails and NewContact do nothing until it has
 * found the store.
 */
#include "callerinfo/VCardAddressBook.h"

#include "callerinfo/AddrBookRows.h"
#include "callerinfo/VCard.h"
#include "callid/PhoneNumber.h"
#include "platform/Installed.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace quorix {
namespace {

// The suffix is what follows the last dot, compared without regard to case, so "A.B.VCF" counts.
bool isCardFile(const QFileInfo &info)
{
    const QString suffix = info.suffix().toLower();
    return info.isFile() && (suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard"));
}

// The store's files in a stable order: the file itself, or a folder's cards by name.
QStringList storeFiles(const QString &location)
{
    const QFileInfo info(location);
    // A location that is no folder is taken whatever its suffix; the suffix test applies only to
    // files found in a folder.
    if (!info.isDir())
        return {info.absoluteFilePath()};
    QStringList files;
    // Subfolders aren't entered. The name order also sets the order of Contacts_, and with it the
    // order of matches in FindByPhone.
    const QFileInfoList entries =
        QDir(location).entryInfoList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (isCardFile(entry))
            files.append(entry.absoluteFilePath());
    }
    return files;
}

// An empty setting stays empty, and Load then leaves the store unopened.
QString resolveLocation(const QString &setting)
{
    QString path = setting.trimmed();
    if (path.isEmpty())
        return {};
    // "~/cards" becomes the home path plus "/cards", as mid(1) keeps the slash. This has to
    // precede the relative-path test, which would otherwise take "~/cards" for a path below
    // UserDataDir().
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path))
        path = UserDataDir() + path;
    return path;
}

// A field of nothing but blanks counts as empty, so NewContact writes no card for a form without
// content.
bool isEmpty(const NewContactFields &f)
{
    return f.DisplayName.trimmed().isEmpty() && f.CompanyName.trimmed().isEmpty() &&
           f.BusinessPhone.trimmed().isEmpty() && f.MobilePhone.trimmed().isEmpty() &&
           f.HomePhone.trimmed().isEmpty() && f.EmailAddress.trimmed().isEmpty() && f.Comment.trimmed().isEmpty();
}

} // namespace

QString VCardAddressBook::DefaultLocation()
{
    // GenericDataLocation honours XDG_DATA_HOME and falls back to ~/.local/share.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/contacts/");
}

// Only this constructor passes its path through resolveLocation; the other takes its argument as
// given.
VCardAddressBook::VCardAddressBook()
    : VCardAddressBook(resolveLocation(PrivateProfile::readString(SystemSettingsFile(), QStringLiteral("ADDRBOOK"),
                                                                  QStringLiteral("PATH"), DefaultLocation(), 4096)))
{}

// Nothing is read here; the store is first looked at in Load.
VCardAddressBook::VCardAddressBook(const QString &location) : Location_(location) {}

VCardAddressBook::~VCardAddressBook() = default;

// Returns 0 in every case, also when the store is missing or a file can't be read; whether the
// store was found is kept in Opened_.
int VCardAddressBook::Load()
{
    if (Loaded_)
        return 0; // the snapshot is taken once
    // Set before the store is looked for, so one that appears after a failed first call isn't
    // picked up by this object.
    Loaded_ = true;
    Opened_ = !Location_.isEmpty() && QFileInfo::exists(Location_);
    if (!Opened_)
        return 0;

    for (const QString &fileName : storeFiles(Location_)) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            continue; // an unreadable card file leaves the others readable
        const std::vector<vcard::Card> cards = vcard::parse(file.readAll());
        for (std::size_t i = 0; i < cards.size(); ++i) {
            // The entry identifier: the card's file and its place in it.
            const QByteArray entryId = fileName.toUtf8() + '#' + QByteArray::number(qulonglong(i));
            AbRow row = addrbook::RowFromCard(cards[i], entryId);
            // The contact must be made before the row is moved away. Both vectors grow together
            // here, which keeps index i the same card in each; ShowDetails depends on it.
            Contacts_.push_back(ContactFromRow(row));
            Rows_.push_back(std::move(row));
        }
    }
    return 0;
}

// Flattens a row into a contact. Single fields take the last value of their tag, while addresses
// and phones collect every value in row order.
EMAILS VCardAddressBook::ContactFromRow(const AbRow &row)
{
    using namespace addrbook;
    EMAILS c;
    // The first identifier wins, unlike the fields below, where a later value replaces an earlier
    // one.
    for (const AbPropValue &pv : row) {
        if (pv.tag == PR_ENTRYID) {
            c.EntryId = pv.value.toByteArray();
            break;
        }
    }
    for (const AbPropValue &pv : row) {
        switch (pv.tag) {
        case PR_DISPLAY_NAME:
            c.DisplayName = pv.value.toString();
            break;
        case PR_EMAIL_ADDRESS:
            c.EmailAddress = pv.value.toString();
            // A value without '@' is no mail address and leaves the field empty.
            if (!c.EmailAddress.contains(QLatin1Char('@')))
                c.EmailAddress.clear();
            break;
        case PR_COMMENT:
            c.Comment = pv.value.toString();
            break;
        case PR_COMPANY_NAME:
            c.CompanyName = pv.value.toString();
            break;
        case PR_GENDER:
            // Any other value leaves Gender empty, which differs from 0, where the text says that
            // it is uncertain.
            switch (pv.value.toInt()) {
            case 0:
                c.Gender = QStringLiteral("不确定");
                break;
            case 1:
                c.Gender = QStringLiteral("女");
                break;
            case 2:
                c.Gender = QStringLiteral("男");
                break;
            default:
                break;
            }
            break;
        case PR_BUSINESS_ADDRESS_COUNTRY:
        case PR_BUSINESS_ADDRESS_STATE_OR_PROVINCE:
        case PR_BUSINESS_ADDRESS_CITY:
        case PR_BUSINESS_ADDRESS_POSTAL_CODE:
        case PR_BUSINESS_ADDRESS_STREET:
            // Each part brings its own '|' in front, so a city and a street give "|city|street".
            c.BusinessAddress += QLatin1Char('|') + pv.value.toString();
            break;
        case PR_HOME_ADDRESS_COUNTRY:
        case PR_HOME_ADDRESS_STATE_OR_PROVINCE:
        case PR_HOME_ADDRESS_CITY:
        case PR_HOME_ADDRESS_POSTAL_CODE:
        case PR_HOME_ADDRESS_STREET:
            c.HomeAddress += QLatin1Char('|') + pv.value.toString();
            break;
        case PR_BUSINESS_TELEPHONE_NUMBER:
        case PR_CALLBACK_TELEPHONE_NUMBER:
        case PR_HOME_TELEPHONE_NUMBER:
        case PR_PRIMARY_TELEPHONE_NUMBER:
        case PR_BUSINESS2_TELEPHONE_NUMBER:
        case PR_MOBILE_TELEPHONE_NUMBER:
        case PR_RADIO_TELEPHONE_NUMBER:
        case PR_CAR_TELEPHONE_NUMBER:
        case PR_OTHER_TELEPHONE_NUMBER:
        case PR_PAGER_TELEPHONE_NUMBER:
        case PR_ASSISTANT_TELEPHONE_NUMBER:
        case PR_HOME2_TELEPHONE_NUMBER:
        case PR_COMPANY_MAIN_PHONE_NUMBER:
        case PR_TTYTDD_PHONE_NUMBER:
            // All kinds of number go into one field, so the kind is lost here; PhoneFit splits the
            // field again at the '|'.
            c.Phones += QLatin1Char('|') + pv.value.toString();
            break;
        default: // PR_BIRTHDAY, PR_ENTRYID, PR_OBJECT_TYPE, error-typed columns
            break;
        }
    }
    return c;
}

// Gives the best fit among the stored numbers, or 0 for none. FindByPhone reads 2 as the call's
// own extension and 1 as its main number.
int VCardAddressBook::PhoneFit(const QString &phones, const PhoneNumber &call)
{
    // People write 010-65881234, (010)65881234 or +86 10 65881234 for the call
    // that arrives as 1065881234: each stored number is read as the call was,
    // and only the same subscriber matches, never a mere tail.
    if (call.Kind == NumberKind::Empty)
        return 0;
    int best = 0;
    // Since each number was added with a leading '|', the first piece is empty. One that fits less
    // well never lowers the result.
    for (const QStringView stored : QStringView(phones).split(QLatin1Char('|')))
        best = qMax(best, SubscriberFit(call, ParsePhoneNumber(stored)));
    return best;
}

// The pointers lead into Contacts_ and are valid only as long as this book lives. Within each of
// the two groups the contacts keep their load order.
std::vector<const EMAILS *> VCardAddressBook::FindByPhone(const PhoneNumber &number) const
{
    // The contacts of the call's extension first, then those of its main number.
    std::vector<const EMAILS *> extension;
    std::vector<const EMAILS *> main;
    for (const EMAILS &c : Contacts_) {
        const int fit = PhoneFit(c.Phones, number);
        if (fit == 2)
            extension.push_back(&c);
        else if (fit == 1)
            main.push_back(&c);
    }
    extension.insert(extension.end(), main.begin(), main.end());
    return extension;
}

// Looks the identifier up by a linear search. One that isn't in the snapshot shows nothing, and so
// does a call with no dialogs installed.
void VCardAddressBook::ShowDetails(const QByteArray &entryId)
{
    IAddrBookDialogs *dialogs = Installed<IAddrBookDialogs>::get();
    if (!Opened_ || !dialogs || entryId.isEmpty())
        return;
    for (std::size_t i = 0; i < Contacts_.size(); ++i) {
        if (Contacts_[i].EntryId == entryId) {
            dialogs->ShowDetails(Contacts_[i].DisplayName, addrbook::DetailFields(Rows_[i]));
            return;
        }
    }
}

// True also covers a cancelled or empty form and a store that isn't open; false means that writing
// failed. `error` is then written without a test, so it must not be null.
bool VCardAddressBook::NewContact(QString *error)
{
    IAddrBookDialogs *dialogs = Installed<IAddrBookDialogs>::get();
    if (!Opened_ || !dialogs)
        return true;
    NewContactFields fields;
    // The order matters: the dialog fills `fields`, and only then can they be tested for content.
    if (!dialogs->EditNewContact(fields) || isEmpty(fields))
        return true;

    // The same identifier goes into the card and, for a folder store, into the file name, so two
    // new contacts don't meet in one file.
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray card = addrbook::NewContactCard(fields, uid);
    QString reason;
    const QFileInfo store(Location_);
    if (store.isDir()) {
        // A folder store gets one new file per contact, written whole or not at all.
        QSaveFile file(QDir(Location_).filePath(uid + QStringLiteral(".vcf")));
        // Nothing appears under the final name before commit(); if open or write fails, commit()
        // isn't reached and the data is discarded.
        if (!file.open(QIODevice::WriteOnly) || file.write(card) != card.size() || !file.commit())
            reason = file.errorString();
    } else {
        QByteArray bytes = card;
        // Keep the new card on lines of its own after a last line without an end.
        QFile existing(Location_);
        // Only the last byte is read. If the file is empty or can't be opened, the card is written
        // without a line break in front.
        if (existing.open(QIODevice::ReadOnly) && existing.size() > 0 && existing.seek(existing.size() - 1)) {
            char last = 0;
            // A file ending in "END:VCARD" with no line end would otherwise run into the new
            // BEGIN, and the reader would see one line instead of two.
            if (existing.getChar(&last) && last != '\n' && last != '\r')
                bytes.prepend("\r\n");
        }
        existing.close();
        QFile file(Location_);
        // flush() brings a late write error to light here, while it can still be reported, rather
        // than when the file object is destroyed.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() || !file.flush())
            reason = file.errorString();
    }
    // The new contact isn't added to Contacts_, so this object won't find it; a book loaded later
    // will.
    if (reason.isEmpty())
        return true;
    *error = QStringLiteral("新联系人没有保存：") + reason;
    return false;
}

} // namespace quorix
