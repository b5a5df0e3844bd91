/*
 * Checks how free-form phone text becomes a PhoneNumber, and how two parsed numbers are compared.
 * ParsePhoneNumber strips separators, country code, trunk 0 and extension and sorts the rest into
 * a kind; Dialled() then rebuilds a string that can be dialled, and that string must parse back to
 * the same number. SameSubscriber and SubscriberFit work on two parsed results, while
 * DialledNumber, SearchDigits, PlaceholderOf and SentCallerName take raw text. Nearly all cases
 * are table rows, so a new spelling usually needs just a row in the matching _data function.
 */
#include "callid/PhoneNumber.h"

#include <QTest>

using namespace quorix;

// Qt Test stores table cells by metatype, so addColumn and QFETCH need both enums declared. The
// macro has to stand outside any namespace, hence the qualified names.
Q_DECLARE_METATYPE(quorix::NumberKind)
Q_DECLARE_METATYPE(quorix::CallerPlaceholder)

class TestPhoneNumber : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a test with its table by name: forms_data() fills the rows and forms() runs
    // once for each. Renaming one without the other breaks the pair.
    void forms_data();
    void forms();
    void dialledNumberKeepsTextWithoutDigits();
    void extensions_data();
    void extensions();
    void countryCodes_data();
    void countryCodes();
    void placeholders_data();
    void placeholders();
    void searchDigits_data();
    void searchDigits();
    void subscriberFit_data();
    void subscriberFit();
    void sameSubscriber_data();
    void sameSubscriber();
};

// Every form a line, a user or a customer record writes a number in: what it
// is, its national significant number, and how it is dialled back.
void TestPhoneNumber::forms_data()
{
    // The national column has neither the country code 86 nor the trunk 0. For foreign numbers it
    // keeps the country code, as there is no plan here to split them by.
    QTest::addColumn<QString>("text");
    QTest::addColumn<NumberKind>("kind");
    QTest::addColumn<QString>("national");
    QTest::addColumn<QString>("dialled");

    using K = NumberKind;
    const QString mobile = QStringLiteral("13901012345");
    QTest::newRow("mobile") << mobile << K::Mobile << mobile << mobile;
    QTest::newRow("+86 mobile") << "+8613901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("0086 mobile") << "008613901012345" << K::Mobile << mobile << mobile;
    // Without a + the 86 is still taken off, because what remains, 13901012345, is a complete
    // mobile number.
    QTest::newRow("86 mobile (the + dropped)") << "8613901012345" << K::Mobile << mobile << mobile;
    // A mobile number loses its trunk 0 in the dialled form as well; a fixed line gets it back.
    QTest::newRow("mobile with a trunk 0") << "013901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("+86 with blanks") << "+86 139 0101 2345" << K::Mobile << mobile << mobile;
    QTest::newRow("full-width") << QStringLiteral("＋８６１３９０１０１２３４５") << K::Mobile << mobile << mobile;
    // Exported address books keep the trunk 0 behind the country code.
    QTest::newRow("86 0 mobile") << "86 0 139 0101 2345" << K::Mobile << mobile << mobile;
    // Two prefixes come off in turn: 86, then the 0, leaving the eleven digits 13901012345.
    QTest::newRow("860 mobile, no blanks") << "86013901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("+86 (0) mobile") << "+86 (0)139 0101 2345" << K::Mobile << mobile << mobile;
    QTest::newRow("0086 0 mobile") << "0086 0 13901012345" << K::Mobile << mobile << mobile;
    // Order matters here: 0 followed by 86 is not unwrapped, and the digits are kept whole as
    // Other instead of being read as a mobile number.
    QTest::newRow("0 before 86 is no country code") << "08613901012345" << K::Other << "08613901012345"
                                                    << "08613901012345";
    QTest::newRow("new prefix 192") << "19212345678" << K::Mobile << "19212345678"
                                    << "19212345678";

    // Caller ID may arrive without the leading 0. The national form stays 2561256748, and
    // Dialled() puts the 0 in front so that the number can be called back.
    QTest::newRow("long distance, trunk 0 dropped by the line") << "2561256748" << K::FixedLine << "2561256748"
                                                                << "02561256748";
    QTest::newRow("long distance as dialled") << "02561256748" << K::FixedLine << "2561256748"
                                              << "02561256748";
    QTest::newRow("separators") << "(0755) 8888-9999" << K::FixedLine << "75588889999"
                                << "075588889999";
    QTest::newRow("dots and slash") << "010.6588/1234" << K::FixedLine << "1065881234"
                                    << "01065881234";
    // Country code out, trunk 0 in: +86 10 6588 1234 becomes national 1065881234 and is dialled
    // 01065881234.
    QTest::newRow("+86 fixed line") << "+86 10 6588 1234" << K::FixedLine << "1065881234"
                                    << "01065881234";
    QTest::newRow("+86 (0) fixed line") << "+86 (0)755 8888 9999" << K::FixedLine << "75588889999"
                                        << "075588889999";
    QTest::newRow("0086 fixed line") << "0086 755 8888 9999" << K::FixedLine << "75588889999"
                                     << "075588889999";
    QTest::newRow("86 fixed line") << "8675588889999" << K::FixedLine << "75588889999"
                                   << "075588889999";
    // Area code 571 plus seven digits is ten digits long, just like a two-digit area code plus
    // eight, so length alone does not tell where the area code ends.
    QTest::newRow("three-digit area, 7-digit local") << "5711234567" << K::FixedLine << "5711234567"
                                                     << "05711234567";
    QTest::newRow("9 digits, Shanghai, 7-digit local") << "216123456" << K::FixedLine << "216123456"
                                                       << "0216123456";

    // Seven or eight digits carry no area code, so the number is dialled as it stands, without a 0
    // that would turn it into a long-distance call.
    QTest::newRow("local 8 digits") << "65881234" << K::Local << "65881234"
                                    << "65881234";
    QTest::newRow("local 7 digits with a dash") << "658-1234" << K::Local << "6581234"
                                                << "6581234";
    // This has ten digits like a long-distance number without its 0, so the 400 prefix has to be
    // recognised first; a trunk 0 in front would make it wrong.
    QTest::newRow("400 number") << "400-810-8888" << K::NonGeographic << "4008108888"
                                << "4008108888";
    QTest::newRow("+86 800 number") << "+86 800 810 8888" << K::NonGeographic << "8008108888"
                                    << "8008108888";

    QTest::newRow("extension 3 digits") << "801" << K::Short << "801"
                                        << "801";
    QTest::newRow("extension 4 digits") << "1234" << K::Short << "1234"
                                        << "1234";
    QTest::newRow("emergency") << "110" << K::Short << "110"
                               << "110";
    // Five-digit numbers such as 10086 are Service, while the three- and four-digit ones above,
    // 110 included, are Short. All of them are dialled unchanged.
    QTest::newRow("service 10086") << "10086" << K::Service << "10086"
                                   << "10086";
    QTest::newRow("service 95555") << "95555" << K::Service << "95555"
                                   << "95555";
    QTest::newRow("service 12345") << "12345" << K::Service << "12345"
                                   << "12345";
    QTest::newRow("+86 service") << "+86 10086" << K::Service << "10086"
                                 << "10086";

    // The + becomes 00 when dialled: national 14155552671 gives 0014155552671. The two rows below,
    // already written with 00, come out unchanged.
    QTest::newRow("foreign +1") << "+1 415 555 2671" << K::International << "14155552671"
                                << "0014155552671";
    QTest::newRow("foreign 00852") << "0085223456789" << K::International << "85223456789"
                                   << "0085223456789";
    QTest::newRow("foreign 0044") << "00442079460000" << K::International << "442079460000"
                                  << "00442079460000";

    QTest::newRow("empty") << "" << K::Empty << ""
                           << "";
    // Text without a digit parses to an empty number. DialledNumber would return "P" itself, which
    // is why forms() leaves that check out for Empty.
    QTest::newRow("no digit") << "P" << K::Empty << ""
                              << "";
    // A + counts as an international prefix only ahead of the digits. Here it is dropped like a
    // dash, leaving 13901012345.
    QTest::newRow("plus after a digit is a separator") << "139+01012345" << K::Mobile << mobile << mobile;
    // Zeros are not stripped down to nothing: the text has digits, so it is Other and not Empty.
    QTest::newRow("zeros only") << "000" << K::Other << "000"
                                << "000";
    // With no digits after it, 86 is not a country code but the number itself, two digits long and
    // therefore Short.
    QTest::newRow("+86 alone") << "+86" << K::Short << "86"
                               << "86";
    // Dropping the 0 would turn this into the extension 1234, a different number, so it stays in
    // place.
    QTest::newRow("trunk 0 before a short number") << "01234" << K::Other << "01234"
                                                   << "01234";
    // A trunk 0 goes before long-distance and mobile numbers only.
    QTest::newRow("86 0 before a 400 number") << "86 0 400 810 8888" << K::Other << "8604008108888"
                                              << "8604008108888";
    // An international prefix that leads to no valid number is kept as 00, giving 008604008108888.
    // The row above had no +, so its digits stay without the 00.
    QTest::newRow("+86 0 before a 400 number") << "+86 0 400 810 8888" << K::Other << "008604008108888"
                                               << "008604008108888";
    QTest::newRow("+86 0 before a service number") << "+86 0 10086" << K::Other << "0086010086"
                                                   << "0086010086";
    QTest::newRow("12 digits, no country code") << "123456789012" << K::Other << "123456789012"
                                                << "123456789012";
}

void TestPhoneNumber::forms()
{
    QFETCH(QString, text);
    QFETCH(NumberKind, kind);
    QFETCH(QString, national);
    QFETCH(QString, dialled);
    // Each row goes through parsing, the dialled form and the one-step helper, which must agree
    // with each other.
    const PhoneNumber n = ParsePhoneNumber(text);
    QCOMPARE(n.Kind, kind);
    QCOMPARE(n.National, national);
    QCOMPARE(n.Dialled(), dialled);
    if (kind != NumberKind::Empty)
        QCOMPARE(DialledNumber(text), dialled);
    // The dialled form reads back as the same number.
    const PhoneNumber again = ParsePhoneNumber(n.Dialled());
    // For +1 415 555 2671 this means that 0014155552671 must again give International and
    // 14155552671. A dialled form that lost its 00 or trunk 0 could change kind when a stored
    // number is read a second time.
    QCOMPARE(again.Kind, n.Kind);
    QCOMPARE(again.National, n.National);
}

void TestPhoneNumber::dialledNumberKeepsTextWithoutDigits()
{
    // Placeholders sent in place of a number pass through unchanged, unlike Dialled(), which is
    // empty for the same text.
    QCOMPARE(DialledNumber(u"P"), QStringLiteral("P"));
    QCOMPARE(DialledNumber(u""), QString());
    QCOMPARE(DialledNumber(u"2561256748"), QStringLiteral("02561256748"));
}

// Extensions in every spelling split off; the main number is read as without them.
void TestPhoneNumber::extensions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dialled");
    QTest::addColumn<QString>("extension");
    // The marker may have blanks around it or be joined to the digits, as in the next row. Either
    // way 123 must not end up in the dialled number.
    QTest::newRow("转") << QStringLiteral("0755-8888 9999 转 123") << "075588889999"
                        << "123";
    QTest::newRow("分机") << QStringLiteral("0755-88889999分机123") << "075588889999"
                          << "123";
    QTest::newRow("ext") << "010-12345678 ext 12"
                         << "01012345678"
                         << "12";
    QTest::newRow("ext.") << "010-12345678 ext. 12"
                          << "01012345678"
                          << "12";
    QTest::newRow("EXT") << "010-12345678 EXT12"
                         << "01012345678"
                         << "12";
    QTest::newRow("x with a blank") << "010-12345678 x 12"
                                    << "01012345678"
                                    << "12";
    QTest::newRow("x joined") << "010-12345678x12"
                              << "01012345678"
                              << "12";
    QTest::newRow("#") << "010-12345678#12"
                       << "01012345678"
                       << "12";
    QTest::newRow("full-width #") << QStringLiteral("010-12345678＃12") << "01012345678"
                                  << "12";
    // The tel: scheme is skipped and the ;ext= parameter read as the extension, while +86 is
    // handled as in plain text.
    QTest::newRow("vCard tel: URI") << "tel:+86-10-6588-1234;ext=123"
                                    << "01065881234"
                                    << "123";
    // A last group after a whole long-distance number is an extension…
    QTest::newRow("trailing -N after 7-digit local") << "0773-2755118-3"
                                                     << "07732755118"
                                                     << "3";
    // 010 and 12345678 already make a complete number, so the 12 left over can only be an
    // extension.
    QTest::newRow("trailing -NN after 8-digit local") << "010-12345678-12"
                                                      << "01012345678"
                                                      << "12";
    // The +86 makes the area code certain even without a trunk 0: 773 and 2755118 are complete,
    // and 3 is left over.
    QTest::newRow("trailing -N after +86") << "+86-773-2755118-3"
                                           << "07732755118"
                                           << "3";
    // …but not a group of the local number, nor without a certain area code.
    QTest::newRow("local number in two groups") << "0755-8888-9999"
                                                << "075588889999"
                                                << "";
    // Taking 5678 off would leave 010 with only four local digits, which is no whole number, so
    // the group stays.
    QTest::newRow("area code and 4+4") << "010-1234-5678"
                                       << "01012345678"
                                       << "";
    // Without a 0 or +86 the groups are run together: 77327551183 also reads as area code 773 with
    // the eight-digit local number 27551183.
    QTest::newRow("no trunk 0: not certain") << "773-2755118-3"
                                             << "077327551183"
                                             << "";
    // Only a dash sets off a trailing group; after a blank the 3 joins the local number, giving
    // 27551183.
    QTest::newRow("blank, not dash") << "0773-2755118 3"
                                     << "077327551183"
                                     << "";
    QTest::newRow("mobile groups") << "139-0101-2345"
                                   << "13901012345"
                                   << "";
    // Too long for an extension, the last group stays in the number, so no digit is lost from the
    // dialled text.
    QTest::newRow("five digits are no extension") << "0773-2755118-12345"
                                                  << "0773275511812345"
                                                  << "";
    // The x of "fax" comes before any digit; taken as a marker it would make the whole number an
    // extension.
    QTest::newRow("x in a word before the number") << "fax 010-12345678"
                                                   << "01012345678"
                                                   << "";
}

void TestPhoneNumber::extensions()
{
    QFETCH(QString, text);
    QFETCH(QString, dialled);
    QFETCH(QString, extension);
    const PhoneNumber n = ParsePhoneNumber(text);
    QCOMPARE(n.Dialled(), dialled);
    QCOMPARE(n.Extension, extension);
    // The display text adds the label and a blank, but stays empty without an extension, so no
    // bare label is shown.
    QCOMPARE(n.ExtensionText(), extension.isEmpty() ? QString() : QStringLiteral("分机 ") + extension);
}

// "(0)" after any country code is the trunk 0 for callers at home; the
// country code is told apart.
void TestPhoneNumber::countryCodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("dialled");
    // The bracketed 0 is dropped and 00 put in front: 00 + 44 + 2079460958.
    QTest::newRow("+44 (0)") << "+44 (0)20 7946 0958"
                             << "44"
                             << "00442079460958";
    QTest::newRow("+44") << "+44 20 7946 0958"
                         << "44"
                         << "00442079460958";
    QTest::newRow("0044 (0)") << "0044 (0)20 7946 0958"
                              << "44"
                              << "00442079460958";
    QTest::newRow("+49 (0)") << "+49 (0)30 1234567"
                             << "49"
                             << "0049301234567";
    QTest::newRow("+1") << "+1 415 555 2671"
                        << "1"
                        << "0014155552671";
    QTest::newRow("+852") << "+852 2345 6789"
                          << "852"
                          << "0085223456789";
    // A number with the home country code is dialled the domestic way, with the trunk 0 and
    // without 0086, although Country still says 86.
    QTest::newRow("+86 (0)") << "+86 (0)755 8888 9999"
                             << "86"
                             << "075588889999";
    // Without brackets the 0 may belong to the number, so it is kept. After 86 the numbering plan
    // is known, and there an unbracketed 0 can be removed.
    QTest::newRow("unbracketed 0 after a foreign code stays") << "+44 020 7946 0958"
                                                              << "44"
                                                              << "004402079460958";
    QTest::newRow("no plan") << "123456789012"
                             << ""
                             << "123456789012";
}

void TestPhoneNumber::countryCodes()
{
    QFETCH(QString, text);
    QFETCH(QString, country);
    QFETCH(QString, dialled);
    const PhoneNumber n = ParsePhoneNumber(text);
    QCOMPARE(n.Country, country);
    QCOMPARE(n.Dialled(), dialled);
    // The original text is kept exactly as given, blanks and brackets included.
    QCOMPARE(n.Received, text);
}

void TestPhoneNumber::placeholders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CallerPlaceholder>("placeholder");
    QTest::addColumn<QString>("shown");
    using P = CallerPlaceholder;
    QTest::newRow("NO NAME") << "NO NAME" << P::NoName << "NO NAME";
    // Several spellings share one placeholder: OUT-OF-AREA, UNKNOWN and O are all Unavailable and
    // shown with the same words.
    QTest::newRow("OUT-OF-AREA") << "OUT-OF-AREA" << P::Unavailable << "号码未知";
    QTest::newRow("PRIVATE") << "PRIVATE" << P::Withheld << "私人号码";
    // Surrounding blanks and letter case are ignored when matching.
    QTest::newRow("anonymous, small letters") << " anonymous " << P::Withheld << "私人号码";
    QTest::newRow("UNKNOWN") << "UNKNOWN" << P::Unavailable << "号码未知";
    QTest::newRow("O") << "O" << P::Unavailable << "号码未知";
    QTest::newRow("P") << "P" << P::Withheld << "私人号码";
    // The one-letter codes match only as the whole text: PETER begins with P but is no
    // placeholder, so it is shown as it is and remains usable as a name.
    QTest::newRow("a name") << "PETER" << P::None << "PETER";
}

void TestPhoneNumber::placeholders()
{
    QFETCH(QString, text);
    QFETCH(CallerPlaceholder, placeholder);
    QFETCH(QString, shown);
    QCOMPARE(PlaceholderOf(text), placeholder);
    const PhoneNumber n = ParsePhoneNumber(text);
    QCOMPARE(n.Placeholder, placeholder);
    QCOMPARE(n.Shown(), shown);
    QVERIFY(!n.IsCallable());
    // Never a name.
    QCOMPARE(SentCallerName(text).isEmpty(), placeholder != CallerPlaceholder::None);
}

// What the history finds: the digits typed, as they stand in a dialled number.
void TestPhoneNumber::searchDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("digits");
    // The 0 is kept, because fixed lines are dialled with it: 0755 is found at the start of
    // 075588889999.
    QTest::newRow("area code") << "0755"
                               << "0755";
    QTest::newRow("area code and a digit") << "0755-8"
                                           << "07558";
    // The country code goes, as dialled domestic numbers do not contain it. A part such as 139 is
    // not completed or classified, just left as typed.
    QTest::newRow("+86 and a prefix") << "+86 139"
                                      << "139";
    QTest::newRow("0086") << "0086 139"
                          << "139";
    QTest::newRow("grouped") << "139 0101"
                             << "1390101";
    // Here the + becomes 00, so 001415 matches the start of the dialled form 0014155552671.
    QTest::newRow("foreign") << "+1 415"
                             << "001415";
    QTest::newRow("full-width") << QStringLiteral("０７５５") << "0755";
    // No digits give an empty result, so a search by name does not turn into a number search.
    QTest::newRow("words") << QStringLiteral("张三") << "";
}

void TestPhoneNumber::searchDigits()
{
    QFETCH(QString, typed);
    QFETCH(QString, digits);
    QCOMPARE(SearchDigits(typed), digits);
}

void TestPhoneNumber::sameSubscriber_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("same");

    QTest::newRow("+86 call, plain stored") << "8613901012345"
                                            << "139-0101-2345" << true;
    QTest::newRow("plain call, +86 stored") << "13901012345"
                                            << "+86 139 0101 2345" << true;
    QTest::newRow("mobile, one digit off") << "13901012345"
                                           << "13901012346" << false;
    QTest::newRow("line drops the trunk 0") << "1065881234"
                                            << "010-65881234" << true;
    // When both sides have an area code it must agree: 21 and 10 differ although 65881234 is the
    // same.
    QTest::newRow("another city, same local number") << "2165881234"
                                                     << "010-65881234" << false;
    // If one side is a local number, it is compared with the end of the fixed line: 65881234
    // closes 1065881234. The next row has the sides swapped.
    QTest::newRow("stored local, call with area code") << "1065881234"
                                                       << "6588 1234" << true;
    QTest::newRow("local call, stored with area code") << "65881234"
                                                       << "(010) 6588-1234" << true;
    QTest::newRow("local call, stored local") << "65881234"
                                              << "65881234" << true;
    // The tail rule is for fixed lines: 13965881234 ends in these eight digits too, but is a
    // mobile number and another subscriber.
    QTest::newRow("local call, mobile ending in it") << "65881234"
                                                     << "13965881234" << false;
    QTest::newRow("extension is no tail") << "1234"
                                          << "021-55551234" << false;
    QTest::newRow("extension, same extension") << "1234"
                                               << "1234" << true;
    QTest::newRow("5 digits are no tail") << "74321"
                                          << "(71) 555-4321" << false;
    QTest::newRow("service number exact") << "10086"
                                          << "10086" << true;
    // 13910010086 ends in 10086, yet a service number has to match in full.
    QTest::newRow("service number is no tail") << "10086"
                                               << "13910010086" << false;
    // Nine digits are longer than a local number, so they are not tried as a tail.
    QTest::newRow("tail of 9 digits") << "901012345"
                                      << "13901012345" << false;
    QTest::newRow("foreign, stored with +") << "0014155552671"
                                            << "+1 (415) 555-2671" << true;
    // Both sides have the national digits 85223456789. Only the kind, International against
    // FixedLine, keeps them apart.
    QTest::newRow("foreign is no Chinese number") << "0085223456789"
                                                  << "0852-23456789" << false;
    QTest::newRow("400 with and without country code") << "4008108888"
                                                       << "+86 400 810 8888" << true;
    QTest::newRow("mobile stored 86 0") << "13901012345"
                                        << "86 0 139 0101 2345" << true;
    QTest::newRow("mobile stored 0086 0") << "13901012345"
                                          << "0086 0 139 0101 2345" << true;
    QTest::newRow("call 860, mobile stored plain") << "86013901012345"
                                                   << "13901012345" << true;
    QTest::newRow("fixed line stored 86 0") << "1065881234"
                                            << "86 0 10 6588 1234" << true;
    // The stored text parses as Other with its 860 still in front, so it does not equal the plain
    // 400 number.
    QTest::newRow("400 stored 86 0 is another number") << "4008108888"
                                                       << "86 0 400 810 8888" << false;
    QTest::newRow("mobile stored 0 86 is another number") << "13901012345"
                                                          << "0 86 139 0101 2345" << false;
    // No plan fits these digits, but the stored 0300074321 without its leading 0 is exactly
    // 300074321.
    QTest::newRow("unplanned digits, trunk 0 dropped") << "300074321"
                                                       << "030-0074321" << true;
    // Though 0074321 closes the stored digits, an end match is not accepted for a number outside
    // the plan.
    QTest::newRow("unplanned digits, other tail") << "0074321"
                                                  << "030-0074321" << false;
    QTest::newRow("+44 (0) and +44") << "+44 (0)20 7946 0958"
                                     << "+44 20 7946 0958" << true;
    // An extension on one side only does not prevent a match; the main numbers decide.
    QTest::newRow("stored with 转, call from the main number")
        << "075588889999" << QStringLiteral("0755-8888 9999 转 123") << true;
    // Appending the extension to the main number would give exactly 077327551183, so the two must
    // be kept apart.
    QTest::newRow("0773 ext 3 is not 077327551183") << "077327551183"
                                                    << "0773-2755118 ext 3" << false;
    QTest::newRow("trailing -3 is not 077327551183") << "077327551183"
                                                     << "0773-2755118-3" << false;
    QTest::newRow("foreign call, stored without its +") << "+14155552671"
                                                        << "14155552671" << true;
    // An empty number on either side matches no stored or calling number, so a call without a
    // number is not assigned to a customer.
    QTest::newRow("empty call") << ""
                                << "13901012345" << false;
    QTest::newRow("empty stored") << "13901012345"
                                  << "" << false;
}

void TestPhoneNumber::sameSubscriber()
{
    QFETCH(QString, call);
    QFETCH(QString, stored);
    QFETCH(bool, same);
    QCOMPARE(SameSubscriber(ParsePhoneNumber(call), ParsePhoneNumber(stored)), same);
}

// A call with an extension fits the record of that extension best.
void TestPhoneNumber::subscriberFit_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("fit");
    // Fit 2 is the same main number and the same extension, even when spelled differently: "ext
    // 12" equals "x12".
    QTest::newRow("same extension") << "010-12345678 ext 12"
                                    << "(010) 1234 5678 x12" << 2;
    QTest::newRow("main number only") << "010-12345678 ext 12"
                                      << "010-12345678" << 1;
    // A different extension lowers the fit to 1 but does not reject the record, since the main
    // number still agrees.
    QTest::newRow("another extension") << "010-12345678 ext 12"
                                       << "010-12345678 ext 13" << 1;
    QTest::newRow("call without extension") << "01012345678"
                                            << "010-12345678 ext 13" << 1;
    // The main number comes first: equal extensions count for nothing when it differs by one
    // digit.
    QTest::newRow("another number") << "010-12345678 ext 12"
                                    << "010-12345679 ext 12" << 0;
}

void TestPhoneNumber::subscriberFit()
{
    QFETCH(QString, call);
    QFETCH(QString, stored);
    QFETCH(int, fit);
    QCOMPARE(SubscriberFit(ParsePhoneNumber(call), ParsePhoneNumber(stored)), fit);
}

// Runs without an application object, which is enough because these tests use neither an event
// loop nor posted events.
QTEST_APPLESS_MAIN(TestPhoneNumber)
#include "tst_phonenumber.moc"
