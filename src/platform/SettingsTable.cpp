/*
 * Reads, checks and writes the keys of one ini section by a list of rules, each rule found by its
 * index. Reading takes a value from a snapshot or the rule's default, checking judges edited texts
 * before they are stored, and writing sends them to the profile one key at a time. Index -1 stands
 * for a key without a rule: check passes over it, and write stores its text unprotected.
 */
#include "platform/SettingsTable.h"

#include "platform/DataProtection.h"

namespace quorix {

SettingsSection::SettingsSection(QString name, QList<Rule> rules) : name_(std::move(name)), rules_(std::move(rules)) {}

qsizetype SettingsSection::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < rules_.size(); ++i) {
        if (key == QLatin1String(rules_[i].key.key))
            return i;
    }
    return -1;
}

QString SettingsSection::readText(const PrivateProfile::Snapshot &file, qsizetype i, bool *restored) const
{
    const SettingsKey &k = rules_[i].key;
    QString value = file.readString(name_, QString::fromUtf8(k.key), QString::fromUtf8(k.defaultValue), k.size);
    if (k.trimmed)
        value = value.trimmed();
    if (!k.secret)
        return value;
    const std::optional<QString> clear = RestoreSecret(value);
    // The flag is only cleared here, so one failure outlasts the keys read after it; the caller
    // sets it to true beforehand.
    if (!clear)
        *restored = false;
    return clear.value_or(QString());
}

int SettingsSection::readNumber(const PrivateProfile::Snapshot &file, qsizetype i) const
{
    const SettingsKey &k = rules_[i].key;
    const QString key = QString::fromUtf8(k.key);
    if (!k.digit)
        return file.readInt(name_, key, QString::fromUtf8(k.defaultValue).toInt());
    const QString one = file.readString(name_, key, QString::fromUtf8(k.defaultValue), 2);
    // Only a single character from 0 to 9 counts, so 7 gives 7 while x or an empty value gives 0.
    if (one.size() == 1 && one[0] >= QLatin1Char('0') && one[0] <= QLatin1Char('9'))
        return one[0].unicode() - '0';
    return 0;
}

QString SettingsSection::numberProblem(qsizetype i, int value) const
{
    if (i < 0)
        return QString();
    const SettingsKey &k = rules_[i].key;
    // A value outside the range passes as well when the rule has no problem text, since an empty
    // text means accepted.
    return value >= k.min && value <= k.max ? QString() : QString::fromUtf8(k.problem);
}

QString SettingsSection::check(const QList<SettingsField> &fields) const
{
    for (const SettingsField &f : fields) {
        const qsizetype i = indexOf(f.key);
        if (i < 0)
            continue;
        const SettingsKey &k = rules_[i].key;
        QString problem;
        switch (rules_[i].kind) {
        case Kind::Text:
            if (k.check != nullptr)
                problem = k.check(f.value);
            break;
        case Kind::Number: {
            bool ok = false;
            // toInt also fails on a number too large for int, so 99999999999 is refused just as
            // 12a is.
            const int value = f.value.toInt(&ok);
            if (!ok)
                problem = QString::fromUtf8(k.problem);
            else if (!k.boundedByOthers)
                problem = numberProblem(i, value);
            break;
        }
        case Kind::Switch:
            if (f.value != QLatin1String("0") && f.value != QLatin1String("1"))
                problem = QString::fromUtf8(k.problem);
            break;
        }
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

bool SettingsSection::writeValue(const QString &fileName, qsizetype i, const QString &value) const
{
    return i >= 0 && PrivateProfile::writeString(fileName, name_, QString::fromUtf8(rules_[i].key.key), value);
}

bool SettingsSection::write(const QString &fileName, const QList<SettingsField> &fields) const
{
    QStringList values;
    for (const SettingsField &f : fields) {
        const qsizetype i = indexOf(f.key);
        const bool secret = i >= 0 && rules_[i].key.secret;
        // An empty secret is stored as empty text and not protected, so clearing the field clears
        // the key.
        values << (secret && !f.value.isEmpty() ? ProtectSecret(f.value) : f.value);
    }
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (!PrivateProfile::writeString(fileName, name_, fields[i].key, values[i]))
            return false;
    }
    return true;
}

} // namespace quorix
