#pragma once

#include "platform/PrivateProfile.h"

#include <QList>
#include <QString>

#include <limits>
#include <variant>

namespace quorix {

// One edit box of a settings dialog.
struct SettingsField {
    QString key;   // the settings key; also the edit box's object name
    QString label; // shown beside the edit box
    QString value;
    bool secret = false; // masked in the dialog, stored protected
};

// How one key of a section is kept in the file and edited. Texts are UTF-8.
struct SettingsKey {
    const char *key = "";
    const char *defaultValue = ""; // as the file would hold it
    const char *label = "";        // beside its edit box; empty: not in the dialog
    // Texts: read into room for `size` characters, then blanks around dropped
    // unless kept; a secret is stored protected and shown masked.
    int size = 256;
    bool trimmed = true;
    bool secret = false;
    // Numbers: kept as one character; a digit counts, anything else reads as 0.
    bool digit = false;
    // Numbers and switches: an edited value that is not a number within
    // min..max (a switch: not 0 or 1) is refused with `problem`. No problem
    // text: not checked.
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
    const char *problem = "";
    // Numbers: min..max hold only when other values say so; the dialog refuses
    // only what is not a number, and whoever knows applies them with problemOf.
    bool boundedByOthers = false;
    // Texts: why an edited value is refused; empty when it is fine.
    QString (*check)(const QString &value) = nullptr;
};

// The keys of one section, the same for reading, the settings dialog and
// writing. What depends on the struct the section is read into is in
// SettingsTable below.
class SettingsSection {
public:
    const QString &name() const { return name_; }

    // The dialog's first refused value, in the fields' order: the text to show,
    // empty when every value may be saved.
    QString check(const QList<SettingsField> &fields) const;

    // Writes edited values. Secrets are protected first, so one that cannot be
    // leaves the file as it was (throws Error with the text for the user).
    // False when the file cannot be written.
    bool write(const QString &fileName, const QList<SettingsField> &fields) const;

protected:
    enum class Kind { Text, Number, Switch };
    struct Rule {
        SettingsKey key;
        Kind kind;
    };

    SettingsSection(QString name, QList<Rule> rules);

    QString readText(const PrivateProfile::Snapshot &file, qsizetype i, bool *restored) const;
    int readNumber(const PrivateProfile::Snapshot &file, qsizetype i) const;
    bool writeValue(const QString &fileName, qsizetype i, const QString &value) const;
    qsizetype indexOf(const QString &key) const;
    QString numberProblem(qsizetype i, int value) const;

    QString name_;
    QList<Rule> rules_;
};

// A section read into the struct Values: each key with the member it fills,
// a text (QString), a number (int) or a switch (bool: a number, on unless 0;
// shown and written as 1 or 0). Missing or unreadable values read as the
// file's rules have them (a word where a number belongs reads as 0); nothing
// is clamped on reading.
template <typename Values> class SettingsTable final : public SettingsSection {
public:
    using Member = std::variant<QString Values::*, int Values::*, bool Values::*>;
    struct Entry {
        Member member;
        SettingsKey key;
    };

    SettingsTable(const QString &section, const QList<Entry> &entries)
        : SettingsSection(section, rulesOf(entries)), members_(membersOf(entries))
    {}

    // Fills the members of this section; `restored` tells whether every
    // secret could be restored (one that cannot reads as empty).
    void read(const PrivateProfile::Snapshot &file, Values &into, bool *restored = nullptr) const
    {
        bool allRestored = true;
        for (qsizetype i = 0; i < members_.size(); ++i) {
            if (const auto text = std::get_if<QString Values::*>(&members_[i]))
                into.*(*text) = readText(file, i, &allRestored);
            else if (const auto number = std::get_if<int Values::*>(&members_[i]))
                into.*(*number) = readNumber(file, i);
            else
                into.*std::get<bool Values::*>(members_[i]) = readNumber(file, i) != 0;
        }
        if (restored != nullptr)
            *restored = allRestored;
    }

    Values read(const QString &fileName, bool *restored = nullptr) const
    {
        Values values{};
        read(PrivateProfile::Snapshot(fileName), values, restored);
        return values;
    }

    // The dialog's fields with the values now, in the table's order.
    QList<SettingsField> fields(const Values &values) const
    {
        QList<SettingsField> list;
        for (qsizetype i = 0; i < members_.size(); ++i) {
            const SettingsKey &k = rules_[i].key;
            if (*k.label != '\0')
                list.append({QString::fromUtf8(k.key), QString::fromUtf8(k.label), shown(values, i), k.secret});
        }
        return list;
    }

    // The values of edited fields; what is not edited keeps its default.
    Values fromFields(const QList<SettingsField> &fields) const
    {
        Values values{};
        read(PrivateProfile::Snapshot::fromContent(QByteArray()), values);
        for (const SettingsField &f : fields) {
            const qsizetype i = indexOf(f.key);
            if (i < 0)
                continue;
            if (const auto text = std::get_if<QString Values::*>(&members_[i]))
                values.*(*text) = f.value;
            else if (const auto number = std::get_if<int Values::*>(&members_[i]))
                values.*(*number) = f.value.toInt();
            else
                values.*std::get<bool Values::*>(members_[i]) = f.value == QLatin1String("1");
        }
        return values;
    }

    // The refusal of a number outside its key's min..max; empty when within.
    QString problemOf(int Values::*member, int value) const { return numberProblem(indexOf(member), value); }

    // Writes one value at once. False when the file cannot be written.
    bool write(const QString &fileName, int Values::*member, int value) const
    {
        return writeValue(fileName, indexOf(member), QString::number(value));
    }
    using SettingsSection::write;

private:
    static QList<Rule> rulesOf(const QList<Entry> &entries)
    {
        QList<Rule> rules;
        for (const Entry &e : entries) {
            const Kind kind = std::holds_alternative<QString Values::*>(e.member) ? Kind::Text
                              : std::holds_alternative<int Values::*>(e.member)   ? Kind::Number
                                                                                  : Kind::Switch;
            rules.append({e.key, kind});
        }
        return rules;
    }
    static QList<Member> membersOf(const QList<Entry> &entries)
    {
        QList<Member> members;
        for (const Entry &e : entries)
            members.append(e.member);
        return members;
    }

    qsizetype indexOf(int Values::*member) const { return members_.indexOf(Member(member)); }
    using SettingsSection::indexOf;

    QString shown(const Values &values, qsizetype i) const
    {
        if (const auto text = std::get_if<QString Values::*>(&members_[i]))
            return values.*(*text);
        if (const auto number = std::get_if<int Values::*>(&members_[i]))
            return QString::number(values.*(*number));
        return values.*std::get<bool Values::*>(members_[i]) ? QStringLiteral("1") : QStringLiteral("0");
    }

    QList<Member> members_; // by rule
};

} // namespace quorix
