#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quorix {

// What a telephone number is, read the way a Chinese line dials it.
enum class NumberKind {
    Empty,         // no digit at all
    Short,         // fewer than 5 digits: an extension or a short code
    Service,       // 5 or 6 digits (10086, 95555, 12345) or another short service number
    Local,         // 7 or 8 digits, not starting with 0 or 1: a fixed line without its area code
    FixedLine,     // area code and local number
    Mobile,        // 11 digits, 13 to 19
    NonGeographic, // 400 and 800 numbers, dialled without a trunk 0
    International, // another country: country code first
    Other,         // digits that fit none of the above
};

// What a line sends instead of a number or a name.
enum class CallerPlaceholder {
    None,
    NoName,      // "NO NAME": the name is not known
    Withheld,    // "PRIVATE", "ANONYMOUS", "P": the caller withheld the number
    Unavailable, // "OUT-OF-AREA", "UNKNOWN", "O": the network could not tell it
};

// One number as it entered: read once, where it was received or stored, and
// carried from there. The main number is reduced to the national significant
// number (separators gone, the country code 86 and the trunk 0 taken off); an
// extension written after it is kept apart.
struct PhoneNumber {
    NumberKind Kind = NumberKind::Empty;
    // The national significant number; a foreign number's country code and
    // number; anything else the digits as written.
    QString National;
    // FixedLine: how many leading digits of National are the area code (2 or 3).
    int AreaCodeLength = 0;
    // "86" for a number of the Chinese plan, a foreign number's country code,
    // empty when the digits fit no plan.
    QString Country;
    // The digits after 转, 分机, ext, x, #, * or ;ext= (see ParsePhoneNumber).
    QString Extension;
    // The text as it was received or stored, blanks around it removed.
    QString Received;
    // A number without digits that says why there is none.
    CallerPlaceholder Placeholder = CallerPlaceholder::None;

    // FixedLine: the area code without its 0; empty otherwise.
    QString AreaCode() const { return National.left(AreaCodeLength); }
    // FixedLine and Local: the local number; National otherwise.
    QString Subscriber() const { return National.mid(AreaCodeLength); }
    // The main number as it is dialled from a Chinese line: a trunk 0 before
    // an area code, 00 before a foreign country code, nothing else added.
    QString Dialled() const;
    // "分机 123" beside the number, empty without an extension.
    QString ExtensionText() const;
    // What a window shows: Dialled(), the placeholder's words ("私人号码",
    // "号码未知"), or the text as received when it holds no digit.
    QString Shown() const;
    // A number a call can be shown for: it holds a digit other than 0.
    bool IsCallable() const;
};

// Reads a number in any of the forms people, files and lines write:
// "+86 139 0101 2345", "008613901012345", "8613901012345", "(0755) 8888-9999",
// "2561256748" (a long-distance number whose trunk 0 the line dropped),
// "+44 (0)20 7946 0958", full-width digits, "1234". Pure: needs no table,
// never fails. A "+" counts only in front of the first digit.
// Extensions: everything after 转, 分机, "ext", "ext.", ";ext=", a lone "x",
// "#" or "*" is the extension. A last group of 1 to 4 digits after a "-" is an
// extension too when the digits before it already make a whole long-distance
// fixed-line number written with its trunk 0 or country code
// ("0773-2755118-3", "010-12345678-12"): that is how offices write them, and
// no one splits a local number before its last digits. Without a trunk 0 the
// area code is not certain, so "755-8888-1" stays one number.
PhoneNumber ParsePhoneNumber(QStringView text);

// The number a device reported (8-bit text: UTF-8, else GBK), read once where
// it enters: at most the first 255 characters, the line's placeholders
// recognised, a "+" or "00" kept as foreign. With dropFirstDigit (an exchange
// that puts a digit of its own in front) the first digit 1-9 and what stands
// before it are left out first.
PhoneNumber NormaliseNumber(QByteArrayView reported, bool dropFirstDigit = false);

// The form every window, print and export shows a number in: ParsePhoneNumber(
// received).Dialled(), or the text unchanged when it holds no digit.
QString DialledNumber(QStringView received);

// Whether a stored number reaches the caller of `call`: the national numbers
// agree; a local number (7 or 8 digits) agrees with a fixed-line number of any
// area code ending in it, both ways; short and service numbers only exactly.
// Extensions do not count: an extension reaches its main number's subscriber.
bool SameSubscriber(const PhoneNumber &call, const PhoneNumber &stored);

// How well a stored number fits a call: 0 another subscriber, 1 the same
// subscriber, 2 also the call's extension (the record to show first).
int SubscriberFit(const PhoneNumber &call, const PhoneNumber &stored);

// The key stored beside a number so that stores compare numbers by it: the
// main number's dialled digits ("075588889999", "13901012345",
// "0014155552671"); equal keys are the same subscriber.
QString SubscriberKey(const PhoneNumber &number);

// The digits a typed search stands for, as they appear in a dialled number:
// separators gone, "+86"/"0086" in front taken off, a "+" read as "00"
// ("+86 139" -> "139", "0755-8" -> "07558", "+1 415" -> "001415").
QString SearchDigits(QStringView typed);

// Placeholders lines send in the number or name field (NO NAME,
// OUT-OF-AREA, PRIVATE, ANONYMOUS, UNKNOWN, O, P, …), in any case.
CallerPlaceholder PlaceholderOf(QStringView text);
// The words shown for a number that is a placeholder; empty for None and NoName.
QString PlaceholderText(CallerPlaceholder placeholder);
// The caller's name a line sent, empty when it is a placeholder.
QString SentCallerName(const QString &name);

} // namespace quorix
