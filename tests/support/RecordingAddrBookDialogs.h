#pragma once

#include "callerinfo/VCardAddressBook.h"
#include "platform/Installed.h"

#include <QStringList>

namespace quorix::test {

// Records what the address book's dialogs were asked and answers the
// new-contact dialog with `entered` (or cancels it). Installed for its lifetime.
class RecordingAddrBookDialogs final : public IAddrBookDialogs {
public:
    RecordingAddrBookDialogs() : installed_(this) {}

    void ShowDetails(const QString &name, const QList<QPair<QString, QString>> &fields) override
    {
        shownNames.append(name);
        shownFields = fields;
    }
    bool EditNewContact(NewContactFields &fields) override
    {
        ++newContactShown;
        if (!accept)
            return false;
        fields = entered;
        return true;
    }

    QStringList shownNames;                     // one per details dialog
    QList<QPair<QString, QString>> shownFields; // of the last details dialog
    int newContactShown = 0;
    bool accept = true;
    NewContactFields entered;

private:
    ScopedInstall<IAddrBookDialogs> installed_;
};

} // namespace quorix::test
