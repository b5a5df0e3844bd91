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

// One number reduced to the national significant number: separators gone, the
// country code 86 (+86, 0086, or 86 before a valid national number) and the
// trunk 0 taken off.
struct PhoneNumber {
    NumberKind Kind = NumberKind::Empty;
    // The national significant number; a foreign number's country code and
    // number; anything else the digits as written.
    QString National;
    // FixedLine: how many leading digits of National are the area code (2 or 3).
    int AreaCodeLength = 0;

    // FixedLine: the area code without its 0; empty otherwise.
    QString AreaCode() const { return National.left(AreaCodeLength); }
    // FixedLine and Local: the local number; National otherwise.
    QString Subscriber() const { return National.mid(AreaCodeLength); }
    // The number as it is dialled from a Chinese line: a trunk 0 before an
    // area code, 00 before a foreign country code, nothing else added.
    QString Dialled() const;
};

// Reads a number in any of the forms people and lines write: "+86 139 0101 2345",
// "008613901012345", "8613901012345", "(0755) 8888-9999", "2561256748" (a
// long-distance number whose trunk 0 the line dropped), "1234". Pure: needs no
// table, never fails. A "+" counts only in front of the first digit.
PhoneNumber ParsePhoneNumber(QStringView text);

// The form every window, print and export shows a number in: ParsePhoneNumber(
// received).Dialled(), or the text unchanged when it holds no digit. What is
// stored stays what was received.
QString DialledNumber(QStringView received);

// The number handed on for a call: `digits` (the decoder's, leading zeros
// gone), with "00" in front when the line reported it after "+" or "00", so
// that a foreign number stays foreign. Digits only either way.
QString ReceivedNumber(QByteArrayView reported, const QString &digits);

// Whether a stored number reaches the caller of `call`: the national numbers
// agree; a local number (7 or 8 digits) agrees with a fixed-line number of any
// area code ending in it, both ways; short and service numbers only exactly.
bool SameSubscriber(const PhoneNumber &call, const PhoneNumber &stored);

} // namespace quorix
