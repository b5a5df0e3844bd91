#pragma once

#include "callerinfo/CustomerSource.h"

#include <memory>

namespace quorix {

class VCardAddressBook;

// The customers of the user's vCard address book: eight items per contact,
// its details dialog and new contacts; no business records.
class AddressBookSource final : public CustomerSource {
public:
    // `book` has been loaded.
    explicit AddressBookSource(std::unique_ptr<VCardAddressBook> book);
    ~AddressBookSource() override;

    bool LooksUp() const override { return true; }
    QStringList RowCaptions() const override;
    bool Find(const PhoneNumber &number, QList<CallerMatch> *matches, CallerProblem *problem) override;
    RemarkKind NoMatchRemark() const override;
    bool HasBusinessRecords() const override { return false; }
    bool HasContacts() const override { return true; }
    void ShowContact(const QByteArray &entryId) override;
    bool NewContact(QString *error) override;
    void ReleaseResults() override {}

private:
    std::unique_ptr<VCardAddressBook> book_;
};

} // namespace quorix
