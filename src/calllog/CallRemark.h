#pragma once

#include <QString>

namespace quorix {

// What a call's remark records: which customer answered to the number, or why
// none did. Stores keep the words of RemarkWords (Phone.Log, the journal);
// everything that asks what happened reads them back with RemarkOf.
enum class RemarkKind {
    None,             // nothing recorded
    Customer,         // Text: the first item of the customer found
    NotInDatabase,    // the database has no record of the number
    NotInAddressBook, // the address book has no contact with the number
    LookupFailed,     // the source could not be opened or asked
    Blocked,          // the number is marked 屏蔽: nothing popped up
    SentName,         // Text: the name the line sent, no customer found
};

struct CallRemark {
    RemarkKind Kind = RemarkKind::None;
    QString Text;
    // Whether a customer record matched.
    bool Found() const { return Kind == RemarkKind::Customer; }
};

// The words a remark is written in, byte for byte as the call log always had them.
QString RemarkWords(const CallRemark &remark);
// What written words record: every spelling the call log has held (通讯簿 and
// the older 通讯薄) reads as its kind; other words as a customer.
CallRemark RemarkOf(const QString &words);

} // namespace quorix
