/*
 * Checks the address book kept in .vcf files, from a single row up to the whole store. The first
 * tables feed ContactFromRow, PhoneFit and RowFromCard directly; the later tests write files,
 * build a VCardAddressBook on them, call Load and compare Contacts and FindByPhone. Contacts is a
 * snapshot: lookup results point into it, and a contact saved through NewContact appears only in a
 * book loaded afterwards. RecordingAddrBookDialogs stands in for the dialogs; it notes what would
 * be shown and supplies what a user would enter.
 */
#include "callerinfo/AddrBookRows.h"
#include "callerinfo/VCardAddressBook.h"
#include "callid/PhoneNumber.h"
#include "platform/Installed.h"
#include "support/RecordingAddrBookDialogs.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace quorix;
using quorix::test::readFile;
using namespace quorix::addrbook;

// Lets addColumn and QFETCH carry the two types in a QVariant. The macro has to stand outside
// every namespace, hence the full names.
Q_DECLARE_METATYPE(quorix::AbRow)
Q_DECLARE_METATYPE(quorix::EMAILS)

namespace {

using DialogsDouble = test::RecordingAddrBookDialogs;

// Without a value the entry holds an invalid QVariant; the tables use that together with errorTag
// for a column the contact lacks.
AbPropValue pv(quint32 tag, const QVariant &v = {}) { return {tag, v}; }

// The path leads into the source tree, so the test does not depend on the folder it is started
// from.
QString fixture(const QString &name) { return QStringLiteral(QUORIX_SOURCE_DIR "/tests/callerinfo/data/") + name; }

// Creates missing parent folders and replaces an existing file. The file is closed when f goes out
// of scope, so the bytes are on disk before the caller loads them. A failed open is recorded as a
// failure but leaves this helper only, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// For FindByPhone results; it keeps their order, so comparisons check the ranking as well as the
// names.
QStringList names(const std::vector<const EMAILS *> &found)
{
    QStringList out;
    for (const EMAILS *c : found)
        out.append(c->DisplayName);
    return out;
}

// For the snapshot itself, in the order in which the cards were loaded.
QStringList names(const std::vector<EMAILS> &contacts)
{
    QStringList out;
    for (const EMAILS &c : contacts)
        out.append(c.DisplayName);
    return out;
}

QStringList list(std::initializer_list<QString> items) { return QStringList(items); }

// Takes plain literals, which is enough for the ASCII contact names used in the
// numbersAsPeopleWriteThem table.
QStringList latin(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out.append(QLatin1String(i));
    return out;
}

// Compares field by field so that a failure names the field. EntryId is left out because the
// expected contacts are written by hand and have none. A mismatch returns from this function and
// not from the test, which then goes on to its next step.
void compareContact(const EMAILS &actual, const EMAILS &expected)
{
    QCOMPARE(actual.DisplayName, expected.DisplayName);
    QCOMPARE(actual.BusinessAddress, expected.BusinessAddress);
    QCOMPARE(actual.HomeAddress, expected.HomeAddress);
    QCOMPARE(actual.CompanyName, expected.CompanyName);
    QCOMPARE(actual.Gender, expected.Gender);
    QCOMPARE(actual.Birthday, expected.Birthday);
    QCOMPARE(actual.EmailAddress, expected.EmailAddress);
    QCOMPARE(actual.Comment, expected.Comment);
    QCOMPARE(actual.Phones, expected.Phones);
}

// The first card fills nearly every field, with the mobile number ahead of the work number. The
// second has no number and an e-mail text without '@', so its name is all that should remain.
const QByteArray kFolderCards30 = QStringLiteral("BEGIN:VCARD\r\n"
                                                 "VERSION:3.0\r\n"
                                                 "FN:李雷\r\n"
                                                 "N:李;雷;;;\r\n"
                                                 "ORG:韩梅梅贸易有限公司;销售部\r\n"
                                                 "TEL;TYPE=CELL:13800001111\r\n"
                                                 "TEL;TYPE=WORK,VOICE:0755-7654321\r\n"
                                                 "ADR;TYPE=WORK:;;;深圳;;;\r\n"
                                                 "X-GENDER:Male\r\n"
                                                 "EMAIL;TYPE=INTERNET:lilei@example.com\r\n"
                                                 "BDAY:1980-01-02\r\n"
                                                 "NOTE:老客户\\, 月结\r\n"
                                                 "END:VCARD\r\n"
                                                 "BEGIN:VCARD\r\n"
                                                 "VERSION:3.0\r\n"
                                                 "FN:No Phone\r\n"
                                                 "EMAIL:nophone.example.com\r\n"
                                                 "END:VCARD\r\n")
                                      .toUtf8();

// The same kinds of data in the 4.0 notation: gender as a letter, the number as a tel: URI and the
// types as a quoted list.
const QByteArray kFolderCard40 = "BEGIN:VCARD\r\n"
                                 "VERSION:4.0\r\n"
                                 "FN:Han Meimei\r\n"
                                 "GENDER:F;female\r\n"
                                 "TEL;VALUE=uri;TYPE=\"home,voice\";PREF=1:tel:+86-10-7654321\r\n"
                                 "ADR;TYPE=home:;;1 Chang'an Ave;Dongcheng;Beijing;100000;China\r\n"
                                 "END:VCARD\r\n";

} // namespace

// The _data slots fill the tables of the tests they are named after. Except for locationSetting,
// which also changes the environment and the program folder, the tests that write files use a
// temporary folder of their own.
class TestVCardAddressBook : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contactFromRow_data();
    void contactFromRow();
    void phoneMatching_data();
    void phoneMatching();
    void telephoneColumns_data();
    void telephoneColumns();
    void loadsFolderInNameOrder();
    void loadsPhoneExportInGbk();
    void everyStoredNumberCounts();
    void numbersAsPeopleWriteThem_data();
    void numbersAsPeopleWriteThem();
    void noAddressBook_data();
    void noAddressBook();
    void locationSetting();
    void showDetails();
    void newContact_data();
    void newContact();
    void newContactCancelledWritesNothing();
    void newContactWriteFailureIsReported();
};

void TestVCardAddressBook::contactFromRow_data()
{
    QTest::addColumn<AbRow>("row");
    QTest::addColumn<EMAILS>("expected");

    // e is used again for the following rows and reset each time. addRow's << stores a copy, so
    // later changes do not reach rows already added.
    EMAILS e;
    e.DisplayName = QStringLiteral("李雷");
    e.Phones = QStringLiteral("|0755-7654321|13800001111");
    // Every number is preceded by '|', so the list starts with one. The home column carries an
    // error tag and adds nothing, not even an empty part.
    QTest::newRow("phones joined in column order")
        << AbRow{pv(PR_DISPLAY_NAME, QStringLiteral("李雷")),
                 pv(PR_ENTRYID, QByteArray("id")),
                 pv(errorTag(PR_EMAIL_ADDRESS)),
                 pv(PR_BUSINESS_TELEPHONE_NUMBER, QStringLiteral("0755-7654321")),
                 pv(errorTag(PR_HOME_TELEPHONE_NUMBER)),
                 pv(PR_MOBILE_TELEPHONE_NUMBER, QStringLiteral("13800001111")),
                 pv(PR_OBJECT_TYPE, 6)}
        << e;

    e = {};
    e.BusinessAddress = QStringLiteral("|深圳");
    e.HomeAddress = QStringLiteral("|中国|100000|长安街1号");
    // Parts are joined in column order, again with '|' in front of each. Country and street are
    // missing from the business address, so it is "|深圳" and not "||深圳|".
    QTest::newRow("address parts the contact lacks add nothing")
        << AbRow{pv(errorTag(PR_BUSINESS_ADDRESS_COUNTRY)),
                 pv(PR_BUSINESS_ADDRESS_CITY, QStringLiteral("深圳")),
                 pv(errorTag(PR_BUSINESS_ADDRESS_STREET)),
                 pv(PR_HOME_ADDRESS_COUNTRY, QStringLiteral("中国")),
                 pv(PR_HOME_ADDRESS_POSTAL_CODE, QStringLiteral("100000")),
                 pv(PR_HOME_ADDRESS_STREET, QStringLiteral("长安街1号"))}
        << e;

    // The position in this list is the PR_GENDER value: 0, 1 and 2 have a text, and 3 stands for a
    // value without one and has to give an empty string.
    const QStringList genders = {QStringLiteral("不确定"), QStringLiteral("女"), QStringLiteral("男"), QString()};
    for (int g = 0; g < 4; ++g) {
        e = {};
        e.Gender = genders[g];
        QTest::addRow("gender %d", g) << AbRow{pv(PR_GENDER, g)} << e;
    }

    e = {};
    e.CompanyName = QStringLiteral("某公司");
    e.Comment = QStringLiteral(" 老客户 ");
    e.DisplayName = QStringLiteral(" 王 五 ");
    // EmailAddress and Birthday stay empty in the expected contact although the row has a value
    // for both, and the blanks around name and comment are kept.
    QTest::newRow("no @: e-mail dropped; birthday never taken; texts unchanged")
        << AbRow{pv(PR_DISPLAY_NAME, QStringLiteral(" 王 五 ")), pv(PR_EMAIL_ADDRESS, QStringLiteral("wangwu.example")),
                 pv(PR_COMPANY_NAME, QStringLiteral("某公司")), pv(PR_BIRTHDAY, QDate(1980, 1, 2)),
                 pv(PR_COMMENT, QStringLiteral(" 老客户 "))}
        << e;

    e = {};
    e.EmailAddress = QStringLiteral("a@b");
    QTest::newRow("e-mail with @ kept") << AbRow{pv(PR_EMAIL_ADDRESS, QStringLiteral("a@b"))} << e;
}

void TestVCardAddressBook::contactFromRow()
{
    QFETCH(AbRow, row);
    QFETCH(EMAILS, expected);
    // ContactFromRow is called without an address book object, so this test needs neither a file
    // nor Load.
    compareContact(VCardAddressBook::ContactFromRow(row), expected);
}

// The phones column uses the format that ContactFromRow produces: each stored number with '|' in
// front.
void TestVCardAddressBook::phoneMatching_data()
{
    QTest::addColumn<QString>("phones");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("matches");

    const QString two = QStringLiteral("|0755-7654321|13800001111");
    // A call without area code matches the subscriber part of 0755-7654321.
    QTest::newRow("suffix of the first number") << two << "7654321" << true;
    QTest::newRow("whole last number") << two << "13800001111" << true;
    // 1111 ends the mobile number 13800001111 but is too short to stand for it, so plain suffix
    // comparison would give a wrong match here.
    QTest::newRow("an extension is no tail") << two << "1111" << false;
    QTest::newRow("prefix only") << two << "0755" << false;
    QTest::newRow("middle of a number") << two << "7654" << false;
    QTest::newRow("same number") << "|7654321"
                                 << "7654321" << true;
    QTest::newRow("longer stored number") << "|76543210"
                                          << "7654321" << false;
    // The first number merely begins with 5678; the search has to go on to the second, which is
    // equal.
    QTest::newRow("every stored number counts") << "|56789|5678"
                                                << "5678" << true;
    QTest::newRow("a service number matches exactly") << "|56789|5678"
                                                      << "56789" << true;
    // 13910010086 does end in 10086. A service number counts when it is the whole stored number,
    // not when it is the end of a longer one.
    QTest::newRow("a service number is no tail") << "|13910010086"
                                                 << "10086" << false;
    // 86 in front of 13800001111 is removed before the comparison; the next row has the country
    // code on the stored side instead.
    QTest::newRow("country code on the call") << two << "8613800001111" << true;
    QTest::newRow("country code stored") << "|+86 138 0000 1111"
                                         << "13800001111" << true;
    // The last seven digits agree with 0755-7654321, but the 210 in front of them is not its area
    // code.
    QTest::newRow("another area code") << two << "2107654321" << false;
    // The last nine of the eleven digits: a mobile number has no area code to leave out, so a part
    // of it is no match.
    QTest::newRow("a tail of a mobile number") << two << "800001111" << false;
    QTest::newRow("no phones") << ""
                               << "5678" << false;
    QTest::newRow("empty number") << "|5678"
                                  << "" << false;
    // The stored digits are 01065881234; the call lacks just the leading trunk 0.
    QTest::newRow("separators in a stored number") << "|(010) 6588-1234"
                                                   << "1065881234" << true;
    // With the '|' ignored, the digits would run together to 01065881234 and match. The bar has to
    // end a number.
    QTest::newRow("separators do not join two numbers") << "|010-6588|1234"
                                                        << "1065881234" << false;
    QTest::newRow("call with a separator") << "|01065881234"
                                           << "10-6588 1234" << true;
    // A lone separator leaves no digits, and that must not count as a suffix of everything.
    QTest::newRow("call without digits") << "|01065881234"
                                         << "-" << false;
    // The first number has one digit too many; it must not spoil the match with the second.
    QTest::newRow("a match as written stays") << "|010-6588 12345|65881234"
                                              << "65881234" << true;
}

void TestVCardAddressBook::phoneMatching()
{
    QFETCH(QString, phones);
    QFETCH(QString, number);
    QFETCH(bool, matches);
    // Any positive fit is a match. How fits rank against each other shows in the order expected by
    // numbersAsPeopleWriteThem.
    QCOMPARE(VCardAddressBook::PhoneFit(phones, ParsePhoneNumber(number)) > 0, matches);
}

// Each row gives a TEL line, the column its number must land in and the number as it must be
// stored there.
void TestVCardAddressBook::telephoneColumns_data()
{
    QTest::addColumn<QByteArray>("tel");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QString>("number");

    QTest::newRow("no type") << QByteArray("TEL:123") << PR_OTHER_TELEPHONE_NUMBER << "123";
    QTest::newRow("voice only") << QByteArray("TEL;VOICE:123") << PR_OTHER_TELEPHONE_NUMBER << "123";
    QTest::newRow("2.1 work voice") << QByteArray("TEL;WORK;VOICE:123") << PR_BUSINESS_TELEPHONE_NUMBER << "123";
    // CELL wins over WORK, so a company mobile goes to the mobile column.
    QTest::newRow("work cell is mobile") << QByteArray("TEL;TYPE=WORK,CELL:123") << PR_MOBILE_TELEPHONE_NUMBER << "123";
    QTest::newRow("home") << QByteArray("TEL;TYPE=home:123") << PR_HOME_TELEPHONE_NUMBER << "123";
    // PREF selects the primary column when no other type is given; the next row expects the same
    // from the separate PREF parameter.
    QTest::newRow("pref alone") << QByteArray("TEL;TYPE=PREF:123") << PR_PRIMARY_TELEPHONE_NUMBER << "123";
    QTest::newRow("4.0 PREF parameter") << QByteArray("TEL;PREF=1:123") << PR_PRIMARY_TELEPHONE_NUMBER << "123";
    // FAX takes the number out of the business column although WORK is present.
    QTest::newRow("work fax") << QByteArray("TEL;WORK;FAX:123") << PR_OTHER_TELEPHONE_NUMBER << "123";
    QTest::newRow("car") << QByteArray("TEL;TYPE=CAR:123") << PR_CAR_TELEPHONE_NUMBER << "123";
    QTest::newRow("pager") << QByteArray("TEL;PAGER:123") << PR_PAGER_TELEPHONE_NUMBER << "123";
    QTest::newRow("textphone") << QByteArray("TEL;TYPE=textphone:123") << PR_TTYTDD_PHONE_NUMBER << "123";
    QTest::newRow("radio") << QByteArray("TEL;TYPE=X-RADIO:123") << PR_RADIO_TELEPHONE_NUMBER << "123";
    QTest::newRow("callback") << QByteArray("TEL;TYPE=X-CALLBACK:123") << PR_CALLBACK_TELEPHONE_NUMBER << "123";
    QTest::newRow("assistant") << QByteArray("TEL;TYPE=X-ASSISTANT:123") << PR_ASSISTANT_TELEPHONE_NUMBER << "123";
    QTest::newRow("company main") << QByteArray("TEL;TYPE=MAIN:123") << PR_COMPANY_MAIN_PHONE_NUMBER << "123";
    // The tel: scheme is removed, while the plus sign and the dashes of the number stay.
    QTest::newRow("4.0 tel uri") << QByteArray("TEL;VALUE=uri;TYPE=\"cell\":tel:+86-138-0000-1111")
                                 << PR_MOBILE_TELEPHONE_NUMBER << "+86-138-0000-1111";
}

void TestVCardAddressBook::telephoneColumns()
{
    QFETCH(QByteArray, tel);
    QFETCH(quint32, tag);
    QFETCH(QString, number);
    const auto cards = vcard::parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\n" + tel + "\r\nEND:VCARD\r\n");
    QCOMPARE(cards.size(), std::size_t(1));
    const AbRow row = RowFromCard(cards[0], "id");
    // A row has one entry for every column of kColumns, whether or not the card fills it.
    QCOMPARE(row.size(), kColumns.size());
    QList<QPair<quint32, QString>> phones;
    for (const AbPropValue &v : row) {
        // The low 16 bits of a tag are the property's type, so this looks at text columns alone.
        // The card's name is x, which cannot be mistaken for a number in the table.
        if ((v.tag & 0xFFFF) == PT_STRING8 && v.value.toString() == number)
            phones.append({v.tag, v.value.toString()});
    }
    // Exactly one: the number must neither be lost nor appear in a second column.
    QCOMPARE(phones.size(), 1);
    QCOMPARE(phones[0].first, tag);
}

void TestVCardAddressBook::loadsFolderInNameOrder()
{
    // Four files decide what counts as part of the store. B.VCF shows that the extension works in
    // capitals; c.txt and the file in the subfolder must stay out. a.vcf comes before B.VCF, so
    // the order ignores case: by character code, B would sort first.
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a.vcf")), kFolderCards30);
    writeFile(dir.filePath(QStringLiteral("B.VCF")), kFolderCard40);
    writeFile(dir.filePath(QStringLiteral("c.txt")), "BEGIN:VCARD\r\nFN:Ignored\r\nTEL:7654321\r\nEND:VCARD\r\n");
    writeFile(dir.filePath(QStringLiteral("sub/d.vcf")), "BEGIN:VCARD\r\nFN:Nested\r\nTEL:7654321\r\nEND:VCARD\r\n");

    VCardAddressBook book(dir.path());
    QCOMPARE(book.Load(), 0);
    QVERIFY(book.Opened());
    QCOMPARE(names(book.Contacts()),
             list({QStringLiteral("李雷"), QStringLiteral("No Phone"), QStringLiteral("Han Meimei")}));

    // The company is the first ORG component without the department, and the work number precedes
    // the mobile although the card lists them the other way round. Birthday stays empty in spite
    // of the card's BDAY.
    EMAILS lilei;
    lilei.DisplayName = QStringLiteral("李雷");
    lilei.BusinessAddress = QStringLiteral("|深圳");
    lilei.CompanyName = QStringLiteral("韩梅梅贸易有限公司");
    lilei.Gender = QStringLiteral("男");
    lilei.EmailAddress = QStringLiteral("lilei@example.com");
    lilei.Comment = QStringLiteral("老客户, 月结");
    lilei.Phones = QStringLiteral("|0755-7654321|13800001111");
    compareContact(book.Contacts()[0], lilei);

    EMAILS nophone;
    nophone.DisplayName = QStringLiteral("No Phone");
    compareContact(book.Contacts()[1], nophone);

    // The ADR value runs from street to country, but the contact shows the parts from country to
    // street: "|China|Beijing|Dongcheng|100000|1 Chang'an Ave".
    EMAILS han;
    han.DisplayName = QStringLiteral("Han Meimei");
    han.HomeAddress = QStringLiteral("|China|Beijing|Dongcheng|100000|1 Chang'an Ave");
    han.Gender = QStringLiteral("女");
    han.Phones = QStringLiteral("|+86-10-7654321");
    compareContact(book.Contacts()[2], han);

    // Every entry identifier is distinct.
    QVERIFY(book.Contacts()[0].EntryId != book.Contacts()[1].EntryId);
    // ShowDetails finds its entry by this identifier, so two contacts with the same one could not
    // be told apart.
    QVERIFY(book.Contacts()[1].EntryId != book.Contacts()[2].EntryId);

    // 7654321 is the subscriber part of both 0755-7654321 and +86-10-7654321. The two contacts
    // come back in the order of the book.
    QCOMPARE(names(book.FindByPhone(ParsePhoneNumber(QStringLiteral("7654321")))),
             list({QStringLiteral("李雷"), QStringLiteral("Han Meimei")}));
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QStringLiteral("1111"))).empty());
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QStringLiteral("0755"))).empty());
    // A call without a number finds nobody, not everybody.
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QString())).empty());
    // The results point into the snapshot.
    QCOMPARE(book.FindByPhone(ParsePhoneNumber(QStringLiteral("13800001111"))).front(), &book.Contacts()[0]);
}

void TestVCardAddressBook::loadsPhoneExportInGbk()
{
    // The location is a single file this time, not a folder.
    VCardAddressBook book(fixture(QStringLiteral("phone_export_gbk.vcf")));
    QCOMPARE(book.Load(), 0);
    QCOMPARE(book.Contacts().size(), std::size_t(2));

    // The expected texts are given in Unicode, so the comparison also proves the conversion of the
    // file's GBK bytes.
    EMAILS zhang;
    zhang.DisplayName = QStringLiteral("张三");
    zhang.BusinessAddress = QStringLiteral("|中国|广东|广州|510620|天河区体育西路191号中石化大厦B塔");
    zhang.Comment = QStringLiteral("每月初对账，联系财务部");
    // business, home, mobile, then the second home number in its own column
    zhang.Phones = QStringLiteral("|020-87654321|020-11112222|13912345678|020-33334444");
    compareContact(book.Contacts()[0], zhang);

    EMAILS wang; // no FN: the name comes from N; an untyped number is "other"
    wang.DisplayName = QStringLiteral("王五");
    wang.Phones = QStringLiteral("|0755-7654321");
    compareContact(book.Contacts()[1], wang);

    // The second home number is searched like the others, although it had to move to another
    // column.
    QCOMPARE(names(book.FindByPhone(ParsePhoneNumber(QStringLiteral("33334444")))), list({QStringLiteral("张三")}));
}

void TestVCardAddressBook::everyStoredNumberCounts()
{
    // The mobile number is written first, but the business column comes first in Phones.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.vcf"));
    // The third card has no number at all; it has to load and stay out of the results.
    writeFile(file,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Five\r\nTEL;TYPE=CELL:5678\r\nTEL;TYPE=WORK:56789\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Plain\r\nTEL:5678\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nothing\r\nEND:VCARD\r\n");
    VCardAddressBook book(file);
    QCOMPARE(book.Load(), 0);
    QCOMPARE(book.Contacts()[0].Phones, QStringLiteral("|56789|5678"));
    // Short and service numbers match exactly, whichever of a contact's numbers it is.
    QCOMPARE(names(book.FindByPhone(ParsePhoneNumber(QStringLiteral("5678")))),
             list({QStringLiteral("Five"), QStringLiteral("Plain")}));
    // Plain is stored as 5678 and must not be found by 56789, although one begins with the other.
    QCOMPARE(names(book.FindByPhone(ParsePhoneNumber(QStringLiteral("56789")))), list({QStringLiteral("Five")}));
    // 678 ends the stored 5678, but a number this short has to match in full.
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QStringLiteral("678"))).empty());
}

// The names refer to the contacts listed in numbersAsPeopleWriteThem. Expected lists follow the
// order of that list, except for the call that carries an extension.
void TestVCardAddressBook::numbersAsPeopleWriteThem_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("found");
    // A number stored without its area code is the same subscriber for a call
    // from any area code.
    // Numbers stored with an extension (转, ext, the vCard URI's ;ext=) are
    // found by their main number.
    const QStringList beijing =
        latin({"dash", "brackets", "blank", "plain", "plus86", "0086", "uri", "local", "zhuan", "uriext", "ext12"});
    QTest::newRow("Beijing long distance") << "1065881234" << beijing;
    // 021-65881234 without its trunk 0. The Beijing entries share the last eight digits but have a
    // different area code; "local" has none and fits both cities.
    QTest::newRow("Shanghai is not Beijing") << "2165881234" << latin({"shanghai", "local"});
    QTest::newRow("86 before the call") << "861065881234" << beijing;
    QTest::newRow("extension is no tail") << "1234" << QStringList();
    // The last nine digits of 01065881234 cut through the area code 010, so they are neither a
    // local nor a complete number.
    QTest::newRow("tail of nine digits") << "065881234" << QStringList();
    // Without an area code the call fits Beijing and Shanghai alike. "longer" is missing here too,
    // because 010-658812345 has one digit more.
    QTest::newRow("local finds every form") << "65881234"
                                            << latin({"dash", "brackets", "blank", "plain", "plus86", "0086", "uri",
                                                      "shanghai", "local", "zhuan", "uriext", "ext12"});
    QTest::newRow("nothing after the number") << "1065881235" << QStringList();
    // A call with an extension finds that extension's contacts first.
    QTest::newRow("call from extension 123")
        << "010-65881234 ext 123"
        << latin({"zhuan", "uriext", "dash", "brackets", "blank", "plain", "plus86", "0086", "uri", "local", "ext12"});
    // The extension is no part of the number: 0773-2755118 ext 3 is another subscriber than 0773-27551183.
    QTest::newRow("extension digits are not the number") << "077327551183" << QStringList();
    // The stored extension 3 is set aside, so 0773-2755118 alone is enough to find the contact.
    QTest::newRow("main number of an extension") << "07732755118" << latin({"guilin"});
}

void TestVCardAddressBook::numbersAsPeopleWriteThem()
{
    QFETCH(QString, number);
    QFETCH(QStringList, found);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.vcf"));
    QByteArray cards;
    // Name and TEL lines of each contact, in file order. "plain" has two numbers and is matched by
    // its second, yet must be listed once. In "zhuan" the blank after \xac matters: a digit
    // directly behind it would be read as part of the hex escape.
    const QList<QPair<const char *, const char *>> contacts = {
        {"dash", "TEL;TYPE=WORK:010-65881234"},
        {"brackets", "TEL;TYPE=HOME:(010)65881234"},
        {"blank", "TEL:010 65881234"},
        {"plain", "TEL;TYPE=CELL:13900000000\r\nTEL;TYPE=WORK:01065881234"},
        {"plus86", "TEL:+86 10 65881234"},
        {"0086", "TEL:0086 10 65881234"},
        {"uri", "TEL;VALUE=uri:tel:+86-10-6588-1234"},
        {"shanghai", "TEL:021-65881234"},
        {"local", "TEL:65881234"},
        {"longer", "TEL:010-658812345"},
        {"zhuan", "TEL;TYPE=WORK:010-6588 1234 \xe8\xbd\xac 123"},
        {"uriext", "TEL;VALUE=uri:tel:+86-10-6588-1234;ext=123"},
        {"ext12", "TEL:010-65881234 ext 12"},
        {"guilin", "TEL:0773-2755118 ext 3"},
    };
    for (const auto &[name, tel] : contacts)
        cards +=
            QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + QByteArray(name) + "\r\n" + tel + "\r\nEND:VCARD\r\n";
    writeFile(file, cards);
    VCardAddressBook book(file);
    QCOMPARE(book.Load(), 0);
    // Makes sure that every card was loaded, so a name missing from the result below is due to the
    // matching and not to the reading.
    QCOMPARE(int(book.Contacts().size()), int(contacts.size()));
    QCOMPARE(names(book.FindByPhone(ParsePhoneNumber(number))), found);
}

// The first two locations do not exist, one a folder and one a file; the third is empty.
void TestVCardAddressBook::noAddressBook_data()
{
    QTest::addColumn<QString>("location");
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent/contacts/");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/book.vcf");
    QTest::newRow("no location") << QString();
}

void TestVCardAddressBook::noAddressBook()
{
    QFETCH(QString, location);
    DialogsDouble dialogs;
    VCardAddressBook book(location);
    // A store that is not there is no error: Load returns 0 and the book counts as loaded but not
    // as opened.
    QCOMPARE(book.Load(), 0);
    QVERIFY(book.Loaded());
    QVERIFY(!book.Opened());
    QVERIFY(book.Contacts().empty());
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QStringLiteral("7654321"))).empty());
    // Without a store both calls have to do nothing quietly: no dialog appears, and NewContact
    // reports success with an empty error text.
    book.ShowDetails("anything");
    QString error;
    QVERIFY(book.NewContact(&error));
    QCOMPARE(int(dialogs.shownNames.size()), 0);
    QCOMPARE(dialogs.newContactShown, 0);
    QVERIFY(error.isEmpty());
}

void TestVCardAddressBook::locationSetting()
{
    test::TempProgramDir programDir;
    QTemporaryDir data;
    // qgetenv gives a null array for an unset variable and an empty one for an empty value; the
    // end of the test uses that difference to restore the right state.
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    // Has to be set before the first location is asked for, so that the test works on the
    // temporary folder and not on the user's own contacts.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());

    // No setting: the user's contacts folder.
    QCOMPARE(VCardAddressBook::DefaultLocation(), data.path() + QStringLiteral("/contacts/"));
    writeFile(data.path() + QStringLiteral("/contacts/me.vcf"), "BEGIN:VCARD\r\nFN:Me\r\nTEL:1\r\nEND:VCARD\r\n");
    {
        // Every step builds a new book after changing the setting. The location is already settled
        // before Load, as the check on the next line shows.
        VCardAddressBook book;
        QCOMPARE(book.Location(), data.path() + QStringLiteral("/contacts/"));
        book.Load();
        QCOMPARE(names(book.Contacts()), list({QStringLiteral("Me")}));
    }
    // A relative path is taken in the program folder.
    programDir.write(QStringLiteral("sysset.ini"), "[ADDRBOOK]\r\nPATH=book.vcf\r\n");
    // The bare file name in PATH has to lead to this file in the program folder, whatever the
    // working directory is.
    programDir.write(QStringLiteral("book.vcf"), "BEGIN:VCARD\r\nFN:Local\r\nTEL:2\r\nEND:VCARD\r\n");
    {
        VCardAddressBook book;
        QCOMPARE(book.Location(), programDir.file(QStringLiteral("book.vcf")));
        book.Load();
        QCOMPARE(names(book.Contacts()), list({QStringLiteral("Local")}));
    }
    // A path in quotes, as people write one with blanks: the quotes are no part of it.
    writeFile(data.path() + QStringLiteral("/My Contacts.vcf"), "BEGIN:VCARD\r\nFN:Quoted\r\nTEL:3\r\nEND:VCARD\r\n");
    programDir.write(QStringLiteral("sysset.ini"),
                     "[ADDRBOOK]\r\nPATH=\"" + data.path().toUtf8() + "/My Contacts.vcf\"\r\n");
    {
        VCardAddressBook book;
        // The path contains a blank, so this also shows that it is not cut off there.
        QCOMPARE(book.Location(), data.path() + QStringLiteral("/My Contacts.vcf"));
        book.Load();
        QCOMPARE(names(book.Contacts()), list({QStringLiteral("Quoted")}));
    }
    // An empty value switches the address book off.
    programDir.write(QStringLiteral("sysset.ini"), "[ADDRBOOK]\r\nPATH=\r\n");
    {
        // me.vcf still lies in the default folder. If an empty PATH were treated like a missing
        // one, that contact would turn up here.
        VCardAddressBook book;
        book.Load();
        QVERIFY(!book.Opened());
        QVERIFY(book.Contacts().empty());
    }
    // A leading ~ is the home folder.
    programDir.write(QStringLiteral("sysset.ini"), "[addrbook]\r\npath=~/contacts.vcf\r\n");
    // Section and key are in lower case this time and still have to be found. Only the location is
    // checked; no file is read.
    QCOMPARE(VCardAddressBook().Location(), QDir::homePath() + QStringLiteral("/contacts.vcf"));

    if (oldXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldXdg);
}

void TestVCardAddressBook::showDetails()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a.vcf")), kFolderCards30);
    DialogsDouble dialogs;
    VCardAddressBook book(dir.path());
    book.Load();

    // An identifier that is not in the book opens no dialog.
    book.ShowDetails("no such entry");
    QCOMPARE(int(dialogs.shownNames.size()), 0);

    book.ShowDetails(book.Contacts()[0].EntryId);
    QCOMPARE(int(dialogs.shownNames.size()), 1);
    QCOMPARE(dialogs.shownNames.last(), QStringLiteral("李雷"));
    // Label and value pairs in the order the dialog gets them. Columns without a value are left
    // out. The birthday appears here although the Birthday field of the contact stays empty, so
    // the details have to draw on more than the EMAILS entry.
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("姓名"), QStringLiteral("李雷")},
        {QStringLiteral("电子邮件"), QStringLiteral("lilei@example.com")},
        {QStringLiteral("公司"), QStringLiteral("韩梅梅贸易有限公司")},
        {QStringLiteral("性别"), QStringLiteral("男")},
        {QStringLiteral("单位市/县"), QStringLiteral("深圳")},
        {QStringLiteral("生日"), QStringLiteral("1980-01-02")},
        {QStringLiteral("备注"), QStringLiteral("老客户, 月结")},
        {QStringLiteral("单位电话"), QStringLiteral("0755-7654321")},
        {QStringLiteral("移动电话"), QStringLiteral("13800001111")},
    };
    QCOMPARE(dialogs.shownFields, expected);

    // Without installed dialogs nothing happens.
    Installed<IAddrBookDialogs>::set(nullptr);
    // With no dialogs installed the call has to return without using the null pointer. The double
    // is put back afterwards, and its count is still 1.
    book.ShowDetails(book.Contacts()[0].EntryId);
    Installed<IAddrBookDialogs>::set(&dialogs);
    QCOMPARE(int(dialogs.shownNames.size()), 1);
}

void TestVCardAddressBook::newContact_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("existing");
    QTest::newRow("folder store") << true << kFolderCards30;
    QTest::newRow("file store") << false << kFolderCards30;
    // The file ends in END:VCARD without a line end. The new card has to start on a line of its
    // own, or the two would merge into END:VCARDBEGIN:VCARD and be unreadable.
    QTest::newRow("file store without a final line end") << false << kFolderCards30.chopped(2);
    // An existing file without any card is a valid store to add to, unlike a file that is missing.
    QTest::newRow("empty file store") << false << QByteArray();
}

void TestVCardAddressBook::newContact()
{
    QFETCH(bool, folder);
    QFETCH(QByteArray, existing);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.vcf"));
    writeFile(file, existing);
    const QString location = folder ? dir.path() : file;

    DialogsDouble dialogs;
    // The texts contain a semicolon, quotes, a comma, a line feed and a backslash, characters that
    // have to be escaped or preserved for the contact to come back unchanged.
    dialogs.entered.DisplayName = QStringLiteral("赵六; \"总经理\"");
    dialogs.entered.CompanyName = QStringLiteral("六六, 有限公司");
    dialogs.entered.BusinessPhone = QStringLiteral("010-66668888");
    dialogs.entered.MobilePhone = QStringLiteral("13600006666");
    dialogs.entered.HomePhone = QStringLiteral("010-12340000");
    dialogs.entered.EmailAddress = QStringLiteral("zhao@example.com");
    dialogs.entered.Comment = QStringLiteral("第一行\n第二行 \\ 结束");

    // This book is loaded before the contact is added and serves as the earlier state in the
    // comparisons below.
    VCardAddressBook book(location);
    book.Load();
    const std::size_t before = book.Contacts().size();
    QString error;
    QVERIFY2(book.NewContact(&error), qPrintable(error));
    QCOMPARE(dialogs.newContactShown, 1);
    QCOMPARE(book.Contacts().size(), before); // not seen before the next start
    QVERIFY(book.FindByPhone(ParsePhoneNumber(QStringLiteral("13600006666"))).empty());

    // A folder gets a second .vcf file and leaves the first as it was, byte for byte. A single
    // file is extended, so the old content must still be its beginning.
    if (folder) {
        QCOMPARE(readFile(file), existing);
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.vcf")}, QDir::Files).size(), 2);
    } else {
        QVERIFY(readFile(file).startsWith(existing));
    }

    // A second book on the same location plays the part of the next program start.
    VCardAddressBook again(location);
    again.Load();
    QCOMPARE(again.Contacts().size(), before + 1);
    const std::vector<const EMAILS *> found = again.FindByPhone(ParsePhoneNumber(QStringLiteral("13600006666")));
    QCOMPARE(found.size(), std::size_t(1));
    EMAILS expected;
    expected.DisplayName = dialogs.entered.DisplayName;
    expected.CompanyName = dialogs.entered.CompanyName;
    expected.EmailAddress = dialogs.entered.EmailAddress;
    expected.Comment = dialogs.entered.Comment;
    // Column order again: business, home, mobile, whatever the order in which the dialog supplied
    // them.
    expected.Phones = QStringLiteral("|010-66668888|010-12340000|13600006666");
    compareContact(*found[0], expected);
    // The old cards are untouched (a folder's new file may sort before them).
    for (const EMAILS &old : book.Contacts()) {
        // Looked up by identifier because the position may have changed. This also requires that
        // an entry keeps its EntryId from one load to the next, even when a card was added to its
        // file.
        const auto same = std::find_if(again.Contacts().begin(), again.Contacts().end(),
                                       [&](const EMAILS &c) { return c.EntryId == old.EntryId; });
        QVERIFY(same != again.Contacts().end());
        compareContact(*same, old);
    }
}

void TestVCardAddressBook::newContactCancelledWritesNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.vcf"));
    writeFile(file, kFolderCard40);
    DialogsDouble dialogs;
    VCardAddressBook book(file);
    book.Load();

    QString error;
    dialogs.accept = false;
    // Cancelling is no failure: NewContact returns true and leaves the error text empty, just as
    // it does for the blank entry below.
    QVERIFY(book.NewContact(&error));
    dialogs.accept = true; // accepted with nothing filled in
    QVERIFY(book.NewContact(&error));
    QVERIFY(error.isEmpty());
    QCOMPARE(dialogs.newContactShown, 2);
    // Neither attempt may touch the file, not even by appending an empty card.
    QCOMPARE(readFile(file), kFolderCard40);
}

void TestVCardAddressBook::newContactWriteFailureIsReported()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.vcf"));
    writeFile(file, kFolderCard40);
    DialogsDouble dialogs;
    // A name is enough to make this an entry worth saving; with nothing filled in, NewContact
    // would return true without writing.
    dialogs.entered.DisplayName = QStringLiteral("赵六");
    VCardAddressBook book(file);
    book.Load();

    // The store went away under the program: it now leads into a missing folder.
    QVERIFY(QFile::remove(file));
    // Writing follows the link into a folder that does not exist, so the file cannot be created.
    // This fails for root as well, which withdrawing write permission would not ensure.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone/a.vcf")), file));
    QString error;
    QVERIFY(!book.NewContact(&error));
    // The message begins with a fixed sentence, and the reason is appended to it.
    QVERIFY2(error.startsWith(QStringLiteral("新联系人没有保存：")), qPrintable(error));
    QVERIFY(error.size() > QStringLiteral("新联系人没有保存：").size()); // with the system's reason
}

QTEST_GUILESS_MAIN(TestVCardAddressBook)
#include "tst_vcardaddressbook.moc"
