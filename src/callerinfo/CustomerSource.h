#pragma once

#include "callid/PhoneNumber.h"
#include "calllog/CallRemark.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace quorix {

// One matching customer record as the caller information window shows it.
struct CallerMatch {
    QStringList ItemTexts; // values of the item rows, first item first
    QByteArray EntryId;    // address book only: the contact, for its details dialog
};

// What kind of trouble the caller information ran into; the window gives each
// kind its caption and icon.
enum class ProblemKind {
    StatementFailed, // the database refused a statement (its own text is in the database error log)
    SourceProblem,   // the data-source settings cannot be read, or the lookup went wrong otherwise
    Failure,         // the source cannot be opened or the call cannot be logged
};

// What the user is told, in the system's words.
struct CallerProblem {
    ProblemKind Kind = ProblemKind::Failure;
    QString Text;
};

// Where the customers of the caller window come from: the vCard address book
// or the configured database. Made once from the data-source settings; the
// lookup and the caller window ask it instead of looking at the kind.
class CustomerSource {
public:
    virtual ~CustomerSource() = default;

    // Whether callers are looked up at all: without a source the window shows
    // the header alone.
    virtual bool LooksUp() const = 0;
    // Captions of the grid rows below the header: the number, the time, then
    // one per item text of a match.
    virtual QStringList RowCaptions() const = 0;
    // The customers whose numbers end with `number`, in the source's order.
    // False with `problem` set when the lookup failed.
    // A number with an extension has the records of that extension first.
    virtual bool Find(const PhoneNumber &number, QList<CallerMatch> *matches, CallerProblem *problem) = 0;
    // What the call's remark records when no customer matched.
    virtual RemarkKind NoMatchRemark() const = 0;
    // The first item row's text when no customer matched, as the remark's words.
    QString NoMatchText() const { return RemarkWords({NoMatchRemark(), {}}); }
    // Whether the window offers the business records of the caller.
    virtual bool HasBusinessRecords() const = 0;
    // Whether the contacts can be shown in detail and new ones added.
    virtual bool HasContacts() const = 0;
    // The details dialog of a contact found by Find.
    virtual void ShowContact(const QByteArray &entryId) = 0;
    // The new-contact dialog; false with `error` when the contact could not be saved.
    virtual bool NewContact(QString *error) = 0;
    // The window closed: the rows of the last lookup are no longer needed.
    virtual void ReleaseResults() = 0;
};

} // namespace quorix

Q_DECLARE_METATYPE(quorix::CallerProblem)
