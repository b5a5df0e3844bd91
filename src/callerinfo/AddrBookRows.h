#pragma once

#include "callerinfo/VCard.h"
#include "callerinfo/VCardAddressBook.h"

#include <array>

namespace quorix::addrbook {

// Property tags: property id in the high word, value type in the low word.
constexpr quint32 PT_I2 = 0x0002;
constexpr quint32 PT_LONG = 0x0003;
constexpr quint32 PT_ERROR = 0x000A;
constexpr quint32 PT_STRING8 = 0x001E;
constexpr quint32 PT_SYSTIME = 0x0040;
constexpr quint32 PT_BINARY = 0x0102;

constexpr quint32 PR_DISPLAY_NAME = 0x3001001E;
constexpr quint32 PR_ENTRYID = 0x0FFF0102;
constexpr quint32 PR_EMAIL_ADDRESS = 0x3003001E;
constexpr quint32 PR_COMPANY_NAME = 0x3A16001E;
constexpr quint32 PR_GENDER = 0x3A4D0002;
constexpr quint32 PR_BUSINESS_ADDRESS_COUNTRY = 0x3A26001E;
constexpr quint32 PR_BUSINESS_ADDRESS_STATE_OR_PROVINCE = 0x3A28001E;
constexpr quint32 PR_BUSINESS_ADDRESS_CITY = 0x3A27001E;
constexpr quint32 PR_BUSINESS_ADDRESS_POSTAL_CODE = 0x3A2A001E;
constexpr quint32 PR_BUSINESS_ADDRESS_STREET = 0x3A29001E;
constexpr quint32 PR_HOME_ADDRESS_COUNTRY = 0x3A5A001E;
constexpr quint32 PR_HOME_ADDRESS_STATE_OR_PROVINCE = 0x3A5C001E;
constexpr quint32 PR_HOME_ADDRESS_CITY = 0x3A59001E;
constexpr quint32 PR_HOME_ADDRESS_POSTAL_CODE = 0x3A5B001E;
constexpr quint32 PR_HOME_ADDRESS_STREET = 0x3A5D001E;
constexpr quint32 PR_BIRTHDAY = 0x3A420040;
constexpr quint32 PR_COMMENT = 0x3004001E;
constexpr quint32 PR_BUSINESS_TELEPHONE_NUMBER = 0x3A08001E;
constexpr quint32 PR_CALLBACK_TELEPHONE_NUMBER = 0x3A02001E;
constexpr quint32 PR_HOME_TELEPHONE_NUMBER = 0x3A09001E;
constexpr quint32 PR_PRIMARY_TELEPHONE_NUMBER = 0x3A1A001E;
constexpr quint32 PR_BUSINESS2_TELEPHONE_NUMBER = 0x3A1B001E;
constexpr quint32 PR_MOBILE_TELEPHONE_NUMBER = 0x3A1C001E;
constexpr quint32 PR_RADIO_TELEPHONE_NUMBER = 0x3A1D001E;
constexpr quint32 PR_CAR_TELEPHONE_NUMBER = 0x3A1E001E;
constexpr quint32 PR_OTHER_TELEPHONE_NUMBER = 0x3A1F001E;
constexpr quint32 PR_PAGER_TELEPHONE_NUMBER = 0x3A21001E;
constexpr quint32 PR_ASSISTANT_TELEPHONE_NUMBER = 0x3A2E001E;
constexpr quint32 PR_HOME2_TELEPHONE_NUMBER = 0x3A2F001E;
constexpr quint32 PR_COMPANY_MAIN_PHONE_NUMBER = 0x3A57001E;
constexpr quint32 PR_TTYTDD_PHONE_NUMBER = 0x3A4B001E;
constexpr quint32 PR_OBJECT_TYPE = 0x0FFE0003;

constexpr quint32 MAPI_MAILUSER = 6;

// The columns of a contact's row, in the order the record is built from.
constexpr std::array<quint32, 32> kColumns = {
    PR_DISPLAY_NAME,
    PR_ENTRYID,
    PR_EMAIL_ADDRESS,
    PR_COMPANY_NAME,
    PR_GENDER,
    PR_BUSINESS_ADDRESS_COUNTRY,
    PR_BUSINESS_ADDRESS_STATE_OR_PROVINCE,
    PR_BUSINESS_ADDRESS_CITY,
    PR_BUSINESS_ADDRESS_POSTAL_CODE,
    PR_BUSINESS_ADDRESS_STREET,
    PR_HOME_ADDRESS_COUNTRY,
    PR_HOME_ADDRESS_STATE_OR_PROVINCE,
    PR_HOME_ADDRESS_CITY,
    PR_HOME_ADDRESS_POSTAL_CODE,
    PR_HOME_ADDRESS_STREET,
    PR_BIRTHDAY,
    PR_COMMENT,
    PR_BUSINESS_TELEPHONE_NUMBER,
    PR_CALLBACK_TELEPHONE_NUMBER,
    PR_HOME_TELEPHONE_NUMBER,
    PR_PRIMARY_TELEPHONE_NUMBER,
    PR_BUSINESS2_TELEPHONE_NUMBER,
    PR_MOBILE_TELEPHONE_NUMBER,
    PR_RADIO_TELEPHONE_NUMBER,
    PR_CAR_TELEPHONE_NUMBER,
    PR_OTHER_TELEPHONE_NUMBER,
    PR_PAGER_TELEPHONE_NUMBER,
    PR_ASSISTANT_TELEPHONE_NUMBER,
    PR_HOME2_TELEPHONE_NUMBER,
    PR_COMPANY_MAIN_PHONE_NUMBER,
    PR_TTYTDD_PHONE_NUMBER,
    PR_OBJECT_TYPE,
};

// The tag a missing column comes back with.
constexpr quint32 errorTag(quint32 tag) { return (tag & 0xFFFF0000u) | PT_ERROR; }

// Which telephone column a TEL with these (lower case) types goes to.
quint32 TelephoneTag(const QStringList &types, bool preferred);

// The row of one card: the columns above in order. A column the card lacks
// is one error-typed value; a telephone column may hold several numbers,
// next to each other in the order of the card.
AbRow RowFromCard(const vcard::Card &card, const QByteArray &entryId);

// The fields of a row for the details dialog: (label, text), empty values left out.
QList<QPair<QString, QString>> DetailFields(const AbRow &row);

// A new contact as a vCard 3.0, CR LF line ends.
QByteArray NewContactCard(const NewContactFields &fields, const QString &uid);

} // namespace quorix::addrbook
