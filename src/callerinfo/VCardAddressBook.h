#pragma once

#include "callid/PhoneNumber.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <vector>

namespace quorix {

// One address-book contact of the snapshot.
struct EMAILS {
    QString DisplayName;
    QString BusinessAddress; // "|country|state|city|code|street", parts the contact lacks left out
    QString HomeAddress;     // same form
    QString CompanyName;
    QString Gender;       // "不确定", "女", "男" or empty
    QString Birthday;     // always empty
    QString EmailAddress; // empty unless it contains "@"
    QString Comment;
    QString Phones;     // "|number|number..." in the column order of the telephone tags
    QByteArray EntryId; // identifies the contact to ShowDetails
};

// One (property tag, value) pair of a contact's row: text properties hold a
// QString, PR_GENDER an int, PR_BIRTHDAY a QDate, PR_ENTRYID a QByteArray.
// A column the contact lacks carries the error type in the tag's low word.
struct AbPropValue {
    quint32 tag = 0;
    QVariant value;
};
using AbRow = std::vector<AbPropValue>;

// What the new-contact dialog asks for.
struct NewContactFields {
    QString DisplayName;
    QString CompanyName;
    QString BusinessPhone;
    QString MobilePhone;
    QString HomePhone;
    QString EmailAddress;
    QString Comment;
};

// The address book's own windows. The window library installs the real
// dialogs (Installed<IAddrBookDialogs>); without any, the two requests do nothing.
class IAddrBookDialogs {
public:
    virtual ~IAddrBookDialogs() = default;
    // Read-only view of one contact: its name and its fields as (label, value), in order.
    virtual void ShowDetails(const QString &name, const QList<QPair<QString, QString>> &fields) = 0;
    // Lets the user fill in a new contact; false when cancelled.
    virtual bool EditNewContact(NewContactFields &fields) = 0;
};

// Reader of the user's contacts, a vCard file or a folder of vCard files.
// The snapshot is read once by Load; contacts added later (also through
// NewContact) are seen after the next start.
class VCardAddressBook {
public:
    // Takes the location from sysset.ini, [ADDRBOOK] PATH, default DefaultLocation().
    VCardAddressBook();
    // Reads the given file or folder; an empty or missing location means no address book.
    explicit VCardAddressBook(const QString &location);
    ~VCardAddressBook();
    VCardAddressBook(const VCardAddressBook &) = delete;
    VCardAddressBook &operator=(const VCardAddressBook &) = delete;

    // Fills Contacts(); 0 when the reading was done or tried.
    int Load();
    // Contacts with a number of the call's subscriber (SameSubscriber), in
    // Contacts() order; with an extension, the contacts stored with that
    // extension come first.
    std::vector<const EMAILS *> FindByPhone(const PhoneNumber &number) const;
    // Read-only details dialog of the contact; nothing when the book is not open or the id is unknown.
    void ShowDetails(const QByteArray &entryId);
    // New-contact dialog; the contact is appended to the store as a vCard 3.0.
    // False with `error` when it could not be saved; true also when nothing
    // was to be saved (no store, no dialogs, cancelled or left empty).
    bool NewContact(QString *error);

    const std::vector<EMAILS> &Contacts() const { return Contacts_; }
    bool Opened() const { return Opened_; }
    bool Loaded() const { return Loaded_; }
    const QString &Location() const { return Location_; }

    // $XDG_DATA_HOME/contacts/ (~/.local/share/contacts/ by default).
    static QString DefaultLocation();
    // Builds one record from a row, walking its values in order.
    static EMAILS ContactFromRow(const AbRow &row);
    // The matching rule of FindByPhone on one contact's Phones text: the best
    // SubscriberFit of its numbers.
    static int PhoneFit(const QString &phones, const PhoneNumber &call);

private:
    QString Location_;
    bool Opened_ = false;
    bool Loaded_ = false;
    std::vector<EMAILS> Contacts_;
    std::vector<AbRow> Rows_; // the rows the snapshot was built from, for the details dialog
};

} // namespace quorix
