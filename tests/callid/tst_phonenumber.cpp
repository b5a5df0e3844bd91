#include "callid/PhoneNumber.h"

#include <QTest>

using namespace quorix;

Q_DECLARE_METATYPE(quorix::NumberKind)

class TestPhoneNumber : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forms_data();
    void forms();
    void dialledNumberKeepsTextWithoutDigits();
    void receivedNumber_data();
    void receivedNumber();
    void sameSubscriber_data();
    void sameSubscriber();
};

// Every form a line, a user or a customer record writes a number in: what it
// is, its national significant number, and how it is dialled back.
void TestPhoneNumber::forms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<NumberKind>("kind");
    QTest::addColumn<QString>("national");
    QTest::addColumn<QString>("dialled");

    using K = NumberKind;
    const QString mobile = QStringLiteral("13901012345");
    QTest::newRow("mobile") << mobile << K::Mobile << mobile << mobile;
    QTest::newRow("+86 mobile") << "+8613901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("0086 mobile") << "008613901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("86 mobile (the + dropped)") << "8613901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("mobile with a trunk 0") << "013901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("+86 with blanks") << "+86 139 0101 2345" << K::Mobile << mobile << mobile;
    QTest::newRow("full-width") << QStringLiteral("＋８６１３９０１０１２３４５") << K::Mobile << mobile << mobile;
    // Exported address books keep the trunk 0 behind the country code.
    QTest::newRow("86 0 mobile") << "86 0 139 0101 2345" << K::Mobile << mobile << mobile;
    QTest::newRow("860 mobile, no blanks") << "86013901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("+86 (0) mobile") << "+86 (0)139 0101 2345" << K::Mobile << mobile << mobile;
    QTest::newRow("0086 0 mobile") << "0086 0 13901012345" << K::Mobile << mobile << mobile;
    QTest::newRow("0 before 86 is no country code") << "08613901012345" << K::Other << "08613901012345"
                                                    << "08613901012345";
    QTest::newRow("new prefix 192") << "19212345678" << K::Mobile << "19212345678"
                                    << "19212345678";

    QTest::newRow("long distance, trunk 0 dropped by the line") << "2561256748" << K::FixedLine << "2561256748"
                                                                << "02561256748";
    QTest::newRow("long distance as dialled") << "02561256748" << K::FixedLine << "2561256748"
                                              << "02561256748";
    QTest::newRow("separators") << "(0755) 8888-9999" << K::FixedLine << "75588889999"
                                << "075588889999";
    QTest::newRow("dots and slash") << "010.6588/1234" << K::FixedLine << "1065881234"
                                    << "01065881234";
    QTest::newRow("+86 fixed line") << "+86 10 6588 1234" << K::FixedLine << "1065881234"
                                    << "01065881234";
    QTest::newRow("+86 (0) fixed line") << "+86 (0)755 8888 9999" << K::FixedLine << "75588889999"
                                        << "075588889999";
    QTest::newRow("0086 fixed line") << "0086 755 8888 9999" << K::FixedLine << "75588889999"
                                     << "075588889999";
    QTest::newRow("86 fixed line") << "8675588889999" << K::FixedLine << "75588889999"
                                   << "075588889999";
    QTest::newRow("three-digit area, 7-digit local") << "5711234567" << K::FixedLine << "5711234567"
                                                     << "05711234567";
    QTest::newRow("9 digits, Shanghai, 7-digit local") << "216123456" << K::FixedLine << "216123456"
                                                       << "0216123456";

    QTest::newRow("local 8 digits") << "65881234" << K::Local << "65881234"
                                    << "65881234";
    QTest::newRow("local 7 digits with a dash") << "658-1234" << K::Local << "6581234"
                                                << "6581234";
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
    QTest::newRow("service 10086") << "10086" << K::Service << "10086"
                                   << "10086";
    QTest::newRow("service 95555") << "95555" << K::Service << "95555"
                                   << "95555";
    QTest::newRow("service 12345") << "12345" << K::Service << "12345"
                                   << "12345";
    QTest::newRow("+86 service") << "+86 10086" << K::Service << "10086"
                                 << "10086";

    QTest::newRow("foreign +1") << "+1 415 555 2671" << K::International << "14155552671"
                                << "0014155552671";
    QTest::newRow("foreign 00852") << "0085223456789" << K::International << "85223456789"
                                   << "0085223456789";
    QTest::newRow("foreign 0044") << "00442079460000" << K::International << "442079460000"
                                  << "00442079460000";

    QTest::newRow("empty") << "" << K::Empty << ""
                           << "";
    QTest::newRow("no digit") << "P" << K::Empty << ""
                              << "";
    QTest::newRow("plus after a digit is a separator") << "139+01012345" << K::Mobile << mobile << mobile;
    QTest::newRow("zeros only") << "000" << K::Other << "000"
                                << "000";
    QTest::newRow("+86 alone") << "+86" << K::Short << "86"
                               << "86";
    QTest::newRow("trunk 0 before a short number") << "01234" << K::Other << "01234"
                                                   << "01234";
    // A trunk 0 goes before long-distance and mobile numbers only.
    QTest::newRow("86 0 before a 400 number") << "86 0 400 810 8888" << K::Other << "8604008108888"
                                              << "8604008108888";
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
    const PhoneNumber n = ParsePhoneNumber(text);
    QCOMPARE(n.Kind, kind);
    QCOMPARE(n.National, national);
    QCOMPARE(n.Dialled(), dialled);
    if (kind != NumberKind::Empty)
        QCOMPARE(DialledNumber(text), dialled);
    // The dialled form reads back as the same number.
    const PhoneNumber again = ParsePhoneNumber(n.Dialled());
    QCOMPARE(again.Kind, n.Kind);
    QCOMPARE(again.National, n.National);
}

void TestPhoneNumber::dialledNumberKeepsTextWithoutDigits()
{
    QCOMPARE(DialledNumber(u"P"), QStringLiteral("P"));
    QCOMPARE(DialledNumber(u""), QString());
    QCOMPARE(DialledNumber(u"2561256748"), QStringLiteral("02561256748"));
}

void TestPhoneNumber::receivedNumber_data()
{
    QTest::addColumn<QByteArray>("reported");
    QTest::addColumn<QString>("digits"); // what the decoder made of it
    QTest::addColumn<QString>("handedOn");
    QTest::newRow("plain") << QByteArray("13901012345") << "13901012345"
                           << "13901012345";
    QTest::newRow("+86") << QByteArray("+8613901012345") << "8613901012345"
                         << "008613901012345";
    QTest::newRow("0086") << QByteArray("008613901012345") << "8613901012345"
                          << "008613901012345";
    QTest::newRow("foreign +1") << QByteArray(" +14155552671") << "14155552671"
                                << "0014155552671";
    QTest::newRow("trunk 0 only") << QByteArray("02561256748") << "2561256748"
                                  << "2561256748";
    QTest::newRow("first digit dropped") << QByteArray("+8613901012345") << "613901012345"
                                         << "613901012345";
    // Lines group the digits as people write them.
    QTest::newRow("foreign +1 with blanks") << QByteArray("+1 415 555 2671") << "14155552671"
                                            << "0014155552671";
    QTest::newRow("00 852 with blanks") << QByteArray("00 852 2345 6789") << "85223456789"
                                        << "0085223456789";
    QTest::newRow("+86 with dashes") << QByteArray("+86-139-0101-2345") << "8613901012345"
                                     << "008613901012345";
    QTest::newRow("+ then a blank") << QByteArray("+ 1 (415) 555.2671") << "14155552671"
                                    << "0014155552671";
    QTest::newRow("digits that do not follow the prefix") << QByteArray("+1 415 X 5552671") << "14155552671"
                                                          << "14155552671";
    QTest::newRow("nothing") << QByteArray("+") << ""
                             << "";
}

void TestPhoneNumber::receivedNumber()
{
    QFETCH(QByteArray, reported);
    QFETCH(QString, digits);
    QFETCH(QString, handedOn);
    QCOMPARE(ReceivedNumber(reported, digits), handedOn);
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
    QTest::newRow("another city, same local number") << "2165881234"
                                                     << "010-65881234" << false;
    QTest::newRow("stored local, call with area code") << "1065881234"
                                                       << "6588 1234" << true;
    QTest::newRow("local call, stored with area code") << "65881234"
                                                       << "(010) 6588-1234" << true;
    QTest::newRow("local call, stored local") << "65881234"
                                              << "65881234" << true;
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
    QTest::newRow("service number is no tail") << "10086"
                                               << "13910010086" << false;
    QTest::newRow("tail of 9 digits") << "901012345"
                                      << "13901012345" << false;
    QTest::newRow("foreign, stored with +") << "0014155552671"
                                            << "+1 (415) 555-2671" << true;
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
    QTest::newRow("400 stored 86 0 is another number") << "4008108888"
                                                       << "86 0 400 810 8888" << false;
    QTest::newRow("mobile stored 0 86 is another number") << "13901012345"
                                                          << "0 86 139 0101 2345" << false;
    QTest::newRow("unplanned digits, trunk 0 dropped") << "300074321"
                                                       << "030-0074321" << true;
    QTest::newRow("unplanned digits, other tail") << "0074321"
                                                  << "030-0074321" << false;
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

QTEST_APPLESS_MAIN(TestPhoneNumber)
#include "tst_phonenumber.moc"
