#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

namespace quorix::vcard {

// One content line of a card, its value already decoded to text
// (quoted-printable and character set undone) but its backslash escapes kept,
// so that structured values can still be split on their unescaped ';'.
struct Property {
    QString group;                         // "item1" of "item1.TEL", else empty
    QString name;                          // upper case
    QList<QPair<QString, QString>> params; // names upper case; a bare 2.1 parameter is TYPE (or ENCODING)
    QString rawValue;

    // All TYPE values, lower case, comma lists split ("work,voice" gives two).
    QStringList types() const;
    bool hasType(const QString &lowerType) const { return types().contains(lowerType); }
    // The first value of a parameter, or empty.
    QString param(const QString &upperName) const;
    // The whole value with its escapes undone.
    QString text() const;
    // The value split on unescaped ';', each part with its escapes undone.
    QStringList components() const;
};

struct Card {
    std::vector<Property> properties;
    // The first property of that (upper case) name, or nullptr.
    const Property *first(const QString &upperName) const;
};

// Reads every card of a vCard 2.1, 3.0 or 4.0 stream. Lines may end with
// CR LF, LF or CR; folded lines are joined, and so are quoted-printable soft
// line breaks. Values without a CHARSET are UTF-8, or GBK when they are not
// valid UTF-8 (older exports from Chinese phones). A card inside another
// card is a card of its own (a 2.1 AGENT's card excepted, which is skipped);
// the outer card goes on after it. A card cut short at the end of the stream
// is kept with what it has; text outside cards is ignored.
std::vector<Card> parse(const QByteArray &data);

// Backslash-escapes a text value (\\, \n, \, and \;).
QString escapeText(const QString &text);

// Folds a content line to lines of at most 75 octets (never inside a UTF-8
// sequence) and ends each with CR LF.
QByteArray foldLine(const QString &line);

} // namespace quorix::vcard
