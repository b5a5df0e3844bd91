/*
 * Reads the data source settings from the ini file, and replaces that file as a whole when a
 * choice is saved. Each writer puts its keys into a temporary file and calls replaceSettingsFile
 * last, so a writer that throws or returns false earlier leaves the current settings as they were.
 * The queries are stored as SQL text, and the Parse functions look for the very pieces the Text
 * functions join, down to the blanks: change one side and the other must follow. Protecting and
 * restoring passwords both go through changePasswords, which edits password values in place and
 * leaves the rest of the connect string as it is.
 */
#include "datasource/DataSourceSettings.h"

#include "database/ConnectionString.h"
#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace quorix {
namespace {

namespace PP = PrivateProfile;

const QString kQueryType = QStringLiteral("QUERYTYPE");
const QString kDbSet = QStringLiteral("DBSET");
const QString kTableSet = QStringLiteral("TABLESET");
const QString kBusinessSet = QStringLiteral("BUSINESSSET");

// Long enough for any value the wizard writes.
constexpr int kWholeValue = 32768;

// Password items of the connection strings the wizards write.
const QStringList kPasswordKeys = {QStringLiteral("Password"), QStringLiteral("Jet OLEDB:Database Password")};

QString settingsFile() { return SettingsDir() + kDataSourceFileName; }
QString backupFile() { return SettingsDir() + kDataSourceBackupFileName; }
QString tempFile() { return SettingsDir() + kDataSourceTempFileName; }

// A decimal integer with an optional sign, nothing else.
std::optional<int> decimal(const QString &text)
{
    bool ok = false;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        // The ASCII check is needed because isDigit also accepts the digits of other scripts. "-5"
        // passes; "1 2" and "5-" do not.
        if (!(c.isDigit() && c.unicode() < 0x80) && !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return std::nullopt;
    }
    // A sign on its own and a number too large for an int get past the loop; toInt turns them down
    // here.
    const int value = t.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Replaces the value of every password item by what `change` makes of it.
template <typename F> QString changePasswords(const QString &connectString, F change)
{
    QString result = connectString;
    // The positions in the items refer to the original text, which `result` still equals before
    // the first replacement.
    const QList<ConnectItem> items = ParseConnectString(connectString);
    // Back to front, so that earlier positions stay valid.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const ConnectItem &item = items[i];
        bool isPassword = false;
        for (const QString &key : kPasswordKeys)
            isPassword = isPassword || item.Key.compare(key, Qt::CaseInsensitive) == 0;
        // An empty password is left empty: `change` is not asked, so there is nothing to protect
        // or restore.
        if (!isPassword || item.Value.isEmpty())
            continue;
        // Without a replacement the item keeps its text exactly. A replacement goes in as it
        // comes, so a `change` whose result may hold ';' or a quote has to quote it itself.
        const std::optional<QString> replacement = change(item.Value);
        if (replacement)
            result.replace(item.ValueStart, item.ValueLength, *replacement);
    }
    return result;
}

void writeKey(const QString &section, const QString &key, const QString &value)
{
    if (!PP::writeString(tempFile(), section, key, value))
        throw Error(QStringLiteral("数据源设置无法写入：%1").arg(tempFile()));
}

// A temporary file left by a Finish that stopped part way holds another
// choice's keys: each Finish starts on a new one.
void startTempFile()
{
    // remove also returns false when there was no file, so only a file that is still there counts
    // as a failure.
    if (!QFile::remove(tempFile()) && QFileInfo(tempFile()).exists())
        throw Error(QStringLiteral("数据源设置无法写入：%1").arg(tempFile()));
}

// Keeps the settings about to be replaced as Quoria.ini.bak: a second name for
// the same file, so the bytes stay exactly as they were.
void keepBackup()
{
    // At the first save there are no settings yet, hence nothing to keep.
    if (!QFile::exists(settingsFile()))
        return;
    const QByteArray from = QFile::encodeName(settingsFile());
    const QByteArray to = QFile::encodeName(backupFile());
    ::unlink(to.constData());
    // link does not replace an existing name, which is why the older backup is removed first. The
    // rename in replaceSettingsFile then moves only the settings name to the new file, and the
    // backup name still leads to the old contents.
    if (::link(from.constData(), to.constData()) == 0)
        return;
    // A file system without links gets a copy.
    if (!QFile::copy(settingsFile(), backupFile()))
        throw Error(QStringLiteral("原数据源设置无法备份为%1，设置未保存").arg(backupFile()));
}

// The connect string as it goes into Quoria.ini: when the file already holds
// the same string, its stored form is kept (protecting a password again would
// give other bytes for the same password).
QString storedConnectString(const QString &connectString)
{
    // Compares with the settings file as it stands, so this has to run before replaceSettingsFile.
    const QString stored =
        PP::readString(settingsFile(), kDbSet, QStringLiteral("ConnectString"), QString(), kWholeValue);
    bool restored = false;
    // Equal strings are not enough: a password that cannot be restored stays in its protected
    // form, and both sides could match in that form. `restored` rules that case out.
    if (!stored.isEmpty() && RestoreConnectString(stored, &restored) == connectString && restored)
        return stored;
    return ProtectConnectString(connectString);
}

// Makes the finished temporary file the settings file: flushed to disk first,
// then renamed over the old one, which the file system does in one step.
void replaceSettingsFile()
{
    // Has to come before the rename, after which the settings name no longer leads to the old
    // contents. If the backup fails, the Error leaves the settings file in place.
    keepBackup();
    const QByteArray from = QFile::encodeName(tempFile());
    const QByteArray to = QFile::encodeName(settingsFile());
    const int fd = ::open(from.constData(), O_RDONLY);
    // Each step runs only when the one before it succeeded, so a file that could not be flushed is
    // not renamed over the settings.
    if (fd < 0 || ::fsync(fd) != 0 || ::rename(from.constData(), to.constData()) != 0) {
        // Taken before close, which may set errno anew and hide the real reason.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        throw Error(QStringLiteral("数据源设置无法保存：%1 (%2)").arg(settingsFile(), reason));
    }
    ::close(fd);
    // The new name is an entry of the directory, so the directory is flushed as well. A failure
    // here is not reported, because the new settings are already in place.
    const int dirFd = ::open(QFile::encodeName(SettingsDir()).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

QList<BusinessColumn> readBusinessColumns(const PP::Snapshot &file)
{
    QList<BusinessColumn> columns;
    // A missing, negative or non-numeric COLUMNNUM gives no columns, and one above kMaxFieldLabels
    // is cut to it, so a wrong number in the file cannot make the loop run on.
    const int count = std::clamp(
        decimal(file.readString(kBusinessSet, QStringLiteral("COLUMNNUM"), QStringLiteral("0"), 256)).value_or(0), 0,
        kMaxFieldLabels);
    for (int i = 0; i < count; ++i) {
        BusinessColumn c;
        c.Column = file.readString(kBusinessSet, QStringLiteral("COLUMN%1").arg(i), QString(), 256);
        c.Label = file.readString(kBusinessSet, QStringLiteral("LABEL%1").arg(i), QString(), 256);
        // Exactly "1" hides the column; a missing key or another text shows it.
        c.Hidden =
            file.readString(kBusinessSet, QStringLiteral("HIDDEN%1").arg(i), QString(), 256) == QLatin1String("1");
        // An entry without a column name is passed over and the loop goes on, so a gap in the
        // numbers does not lose the columns after it.
        if (!c.Column.isEmpty())
            columns.append(c);
    }
    return columns;
}

} // namespace

QString CompleteBusinessQuery(const QString &businessQuery, const QString &customerQuery)
{
    // The search is case-sensitive and takes the first match, which fits the lower-case "where"
    // that CustomerQueryText writes. The 5 skips the word itself.
    const qsizetype where = customerQuery.indexOf(QLatin1String("where"));
    const QString condition = where < 0 ? QString() : customerQuery.mid(where + 5);
    // The brackets keep the phone conditions together. In "a.cid=b.id and ( b.tel like ... or
    // b.mob like ... )" the relation holds for both numbers; without them, "and" binds tighter
    // than "or", and a match on the second number would join with every business row.
    return businessQuery + QStringLiteral(" (") + condition + QStringLiteral(" )");
}

CDataSourceSettings ReadDataSourceSettings(QStringList *problems)
{
    const PP::Snapshot file(settingsFile());
    CDataSourceSettings s;
    // A missing TYPE counts as "1", the address book. One that is not a number is reported and
    // becomes 0, which is no source.
    const std::optional<int> kind =
        decimal(file.readString(kQueryType, QStringLiteral("TYPE"), QStringLiteral("1"), 256));
    if (!kind)
        problems->append(kResetDataSourceMessage);
    s.Kind = DataSourceKind(kind.value_or(0));
    // The address book, no source and unknown numbers end here, with the database fields left
    // empty.
    if (!IsDatabaseKind(s.Kind))
        return s;

    bool restored = true;
    s.ConnectString =
        RestoreConnectString(file.readString(kDbSet, QStringLiteral("ConnectString"), QString(), 32768), &restored);
    s.CustomerQuery = file.readString(kDbSet, QStringLiteral("strSQL"), QString(), 512);
    // Needs s.CustomerQuery, so strSQL has to be read first.
    s.BusinessQuery =
        CompleteBusinessQuery(file.readString(kDbSet, QStringLiteral("strSQL1"), QString(), 512), s.CustomerQuery);

    const std::optional<int> count =
        decimal(file.readString(kTableSet, QStringLiteral("FIELDNUM"), QStringLiteral("0"), 256));
    if (!count)
        problems->append(kResetDataSourceMessage);
    // Only the upper end needs a limit: with a negative number the loop below does not run.
    const int labels = std::min(count.value_or(0), kMaxFieldLabels);
    for (int i = 0; i < labels; ++i)
        s.FieldLabels.append(file.readString(kTableSet, QStringLiteral("FIELD%1").arg(i), QStringLiteral("a"), 256));
    if (!restored)
        problems->append(kResetDataSourceMessage);
    s.BusinessColumns = readBusinessColumns(file);
    return s;
}

QString CustomerQueryText(const QStringList &shownColumns, const QString &customerTable,
                          const QStringList &phoneColumns)
{
    // For the columns name and tel, table cust and phone columns tel and mob this gives "select
    // name, tel from cust b where  b.tel like '%#NO#' or b.mob like '%#NO#' ". The two blanks
    // after "where" and the one at the end are part of the form ParseCustomerQuery expects.
    QString sql = QStringLiteral("select ") + shownColumns.join(QStringLiteral(", ")) + QStringLiteral(" from ") +
                  customerTable + QStringLiteral(" b where ");
    for (qsizetype i = 0; i < phoneColumns.size(); ++i)
        sql += (i == 0 ? QStringLiteral(" b.") : QStringLiteral("or b.")) + phoneColumns[i] +
               QStringLiteral(" like '%#NO#' ");
    return sql;
}

QString BusinessQueryText(const QString &businessTable, const QString &customerTable,
                          const QList<RelatedPair> &relations)
{
    // For the tables orders and cust and the pair cid, id this gives "select a.* from orders
    // a,cust b where  a.cid=b.id and ". The text is left open on purpose: CompleteBusinessQuery
    // adds the bracketed customer condition when the settings are read.
    QString sql = QStringLiteral("select a.* from ") + businessTable + QStringLiteral(" a,") + customerTable +
                  QStringLiteral(" b where ");
    for (const RelatedPair &pair : relations)
        sql += QStringLiteral(" a.") + pair.BusinessColumn + QStringLiteral("=b.") + pair.CustomerColumn +
               QStringLiteral(" and ");
    return sql;
}

QString ProtectConnectString(const QString &connectString)
{
    return changePasswords(connectString, [](const QString &value) -> std::optional<QString> {
        // A value already in protected form is passed over, so protecting a string twice does not
        // wrap the password twice.
        if (IsProtectedSecret(value))
            return std::nullopt;
        return ProtectSecret(value);
    });
}

QString RestoreConnectString(const QString &connectString, bool *ok)
{
    bool allRestored = true;
    const QString result = changePasswords(connectString, [&](const QString &value) -> std::optional<QString> {
        if (!IsProtectedSecret(value))
            return std::nullopt;
        const std::optional<QString> clear = RestoreSecret(value);
        if (!clear) {
            // Only this value is given up; the other password items are still restored.
            allRestored = false;
            return std::nullopt;
        }
        // A clear password may hold ';' or a quote, which would otherwise end the item early.
        return QuoteConnectValue(*clear);
    });
    // A caller that does not care may pass null, as ReadStoredDataSource does.
    if (ok)
        *ok = allRestored;
    return result;
}

QString VelmarDatabasePassword()
{
    const QString stored =
        PP::readString(SystemSettingsFile(), QStringLiteral("Velmar"), QStringLiteral("DBPassword"), QString(), 256);
    const std::optional<QString> clear = RestoreSecret(stored);
    if (!clear)
        throw Error(QStringLiteral("Velmar进销存数据库密码无法读取，请重新设置"));
    return *clear;
}

QString VelmarConnectString(const QString &accountDatabasePath)
{
    // Throws the Error of VelmarDatabasePassword when the stored password cannot be restored, so
    // no string with an unusable password is made.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") +
           QuoteConnectValue(accountDatabasePath) + QStringLiteral(";User ID=Admin;Jet OLEDB:Database Password=") +
           QuoteConnectValue(VelmarDatabasePassword());
}

void WriteAddressBookSettings()
{
    startTempFile();
    // The new file holds TYPE alone: the connect string and queries of an earlier choice are not
    // carried over and remain only in the backup.
    writeKey(kQueryType, QStringLiteral("TYPE"), QStringLiteral("1"));
    replaceSettingsFile();
}

void WriteVelmarSettings(const QString &accountDatabasePath)
{
    const QString velmarIni = SettingsDir() + QStringLiteral("Velmar.ini");
    // Without the product's own settings the result would silently fall back
    // to the address book; say so instead and keep the old settings.
    if (!QFile::exists(velmarIni))
        throw Error(QStringLiteral("没有找到Velmar进销存的设置文件：%1").arg(velmarIni));
    // Made before the temporary file is touched, so a password that cannot be read stops the save
    // at this point.
    const QString connectString = storedConnectString(VelmarConnectString(accountDatabasePath));
    // QFile::copy does not overwrite. If an old temporary file cannot be removed, the copy fails
    // and the Error below tells of it.
    QFile::remove(tempFile());
    if (!QFile::copy(velmarIni, tempFile()))
        throw Error(QStringLiteral("数据源设置无法写入：%1").arg(tempFile()));
    // QFile::copy takes over the permissions of its source, and a read-only one would make the
    // write below fail.
    QFile::setPermissions(tempFile(), QFile::permissions(tempFile()) | QFile::WriteOwner);
    // Replaces just this key; TYPE, the queries and the labels are those of the copied file.
    writeKey(kDbSet, QStringLiteral("ConnectString"), connectString);
    replaceSettingsFile();
}

bool WriteExternalDatabaseSettings(const ExternalDatabaseChoice &choice, QString *error)
{
    startTempFile();
    writeKey(kQueryType, QStringLiteral("TYPE"), QStringLiteral("2"));
    // Returning here leaves a temporary file with only TYPE in it, which does no harm: the
    // settings file has not been touched, and the next save starts by removing it.
    if (choice.ShownFields.isEmpty() || choice.PhoneColumns.isEmpty()) {
        *error = QStringLiteral("请正确指定电话号码字段与查看字段！");
        return false;
    }
    QStringList shownColumns;
    for (const ShownField &f : choice.ShownFields)
        shownColumns.append(f.Column);
    writeKey(kDbSet, QStringLiteral("ConnectString"), storedConnectString(choice.ConnectString));
    writeKey(kDbSet, QStringLiteral("strSQL"),
             CustomerQueryText(shownColumns, choice.CustomerTable, choice.PhoneColumns));
    writeKey(kDbSet, QStringLiteral("strSQL1"),
             BusinessQueryText(choice.BusinessTable, choice.CustomerTable, choice.Relations));
    // FIELD0 labels the first column of strSQL, FIELD1 the second, and so on; both come from
    // ShownFields in the same order, and readers pair them by number.
    for (qsizetype i = 0; i < choice.ShownFields.size(); ++i)
        writeKey(kTableSet, QStringLiteral("FIELD%1").arg(i), choice.ShownFields[i].Label);
    writeKey(kTableSet, QStringLiteral("FIELDNUM"), QString::number(choice.ShownFields.size()));
    // Only when there is something to say, so a file without the section is
    // written back the same.
    for (qsizetype i = 0; i < choice.BusinessColumns.size(); ++i) {
        const BusinessColumn &c = choice.BusinessColumns[i];
        writeKey(kBusinessSet, QStringLiteral("COLUMN%1").arg(i), c.Column);
        writeKey(kBusinessSet, QStringLiteral("LABEL%1").arg(i), c.Label);
        writeKey(kBusinessSet, QStringLiteral("HIDDEN%1").arg(i), c.Hidden ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // Without COLUMNNUM readBusinessColumns takes the count as 0 and returns an empty list, which
    // is what an empty choice means.
    if (!choice.BusinessColumns.isEmpty())
        writeKey(kBusinessSet, QStringLiteral("COLUMNNUM"), QString::number(choice.BusinessColumns.size()));
    replaceSettingsFile();
    return true;
}

// The settings file keeps no blanks at a value's end; the wizard's queries end in one.
static QString withEndBlank(const QString &sql)
{
    return sql.endsWith(QLatin1Char(' ')) ? sql : sql + QLatin1Char(' ');
}

bool ParseCustomerQuery(const QString &storedSql, QStringList *shownColumns, QString *customerTable,
                        QStringList *phoneColumns)
{
    const QString sql = withEndBlank(storedSql);
    const QString select = QStringLiteral("select ");
    const QString from = QStringLiteral(" from ");
    const QString where = QStringLiteral(" b where ");
    // Ends in a blank, so the last condition is found only because withEndBlank has put back the
    // blank the file dropped.
    const QString like = QStringLiteral(" like '%#NO#' ");
    if (!sql.startsWith(select))
        return false;
    // Each search starts behind the piece found before it, so the lengths taken below cannot be
    // negative. Up to the checks that follow, the outputs are untouched.
    const qsizetype fromAt = sql.indexOf(from, select.size());
    const qsizetype whereAt = fromAt < 0 ? -1 : sql.indexOf(where, fromAt + from.size());
    if (whereAt < 0)
        return false;
    // Splitting an empty text would give one empty column name, so that case gives an empty list
    // instead.
    const QString columns = sql.mid(select.size(), fromAt - select.size());
    *shownColumns = columns.isEmpty() ? QStringList() : columns.split(QStringLiteral(", "));
    *customerTable = sql.mid(fromAt + from.size(), whereAt - fromAt - from.size());
    phoneColumns->clear();
    qsizetype at = whereAt + where.size();
    while (at < sql.size()) {
        // The first condition starts with " b.", the later ones with "or b.". In " b.tel like
        // '%#NO#' or b.mob like '%#NO#' " the first pass takes "tel" and stops right before "or
        // b.", the second takes "mob" and reaches the end.
        const QString lead = phoneColumns->isEmpty() ? QStringLiteral(" b.") : QStringLiteral("or b.");
        const qsizetype end = sql.indexOf(like, at);
        // Text that does not fit the form ends the parsing with false; the table and the phone
        // columns found so far stay in the outputs.
        if (!QStringView(sql).mid(at).startsWith(lead) || end < 0)
            return false;
        phoneColumns->append(sql.mid(at + lead.size(), end - at - lead.size()));
        at = end + like.size();
    }
    // A query without phone columns passes, one without a table name does not.
    return !customerTable->isEmpty();
}

bool ParseBusinessQuery(const QString &storedSql, const QString &customerTable, QString *businessTable,
                        QList<RelatedPair> *relations)
{
    const QString sql = withEndBlank(storedSql);
    const QString select = QStringLiteral("select a.* from ");
    // Holds the table name found in the customer query, so a business query joined with another
    // table is not recognised.
    const QString tail = QStringLiteral(" a,") + customerTable + QStringLiteral(" b where ");
    relations->clear();
    if (!sql.startsWith(select))
        return false;
    const qsizetype tailAt = sql.indexOf(tail, select.size());
    if (tailAt < 0)
        return false;
    *businessTable = sql.mid(select.size(), tailAt - select.size());
    qsizetype at = tailAt + tail.size();
    const QString lead = QStringLiteral(" a.");
    const QString equals = QStringLiteral("=b.");
    const QString separator = QStringLiteral(" and ");
    while (at < sql.size()) {
        // The separator takes the blank after "and", and the next pair brings its own in " a.". So
        // " a.cid=b.id and  a.no=b.nr and " is read as two pairs.
        const qsizetype end = sql.indexOf(separator, at);
        if (!QStringView(sql).mid(at).startsWith(lead) || end < 0)
            return false;
        const QString pair = sql.mid(at + lead.size(), end - at - lead.size());
        // "cid=b.id" is split into the business column "cid" and the customer column "id".
        const qsizetype eq = pair.indexOf(equals);
        if (eq < 0)
            return false;
        relations->append(RelatedPair{pair.left(eq), pair.mid(eq + equals.size())});
        at = end + separator.size();
    }
    return true;
}

StoredDataSource ReadStoredDataSource()
{
    const PP::Snapshot file(settingsFile());
    StoredDataSource s;
    // A TYPE that is not a number becomes no source, as in ReadDataSourceSettings, but nothing is
    // reported here.
    s.Kind = DataSourceKind(
        decimal(file.readString(kQueryType, QStringLiteral("TYPE"), QStringLiteral("1"), 256)).value_or(0));
    if (!IsDatabaseKind(s.Kind))
        return s;
    ExternalDatabaseChoice &c = s.Choice;
    c.ConnectString =
        RestoreConnectString(file.readString(kDbSet, QStringLiteral("ConnectString"), QString(), kWholeValue), nullptr);
    s.AccountDatabasePath = ConnectStringValue(c.ConnectString, QStringLiteral("Data Source"));
    QStringList shown;
    const bool customer = ParseCustomerQuery(file.readString(kDbSet, QStringLiteral("strSQL"), QString(), kWholeValue),
                                             &shown, &c.CustomerTable, &c.PhoneColumns);
    // The business query can be taken apart only with the customer table's name, so it is not
    // tried when the customer query was not understood; its table and relations then stay empty.
    const bool business =
        customer && ParseBusinessQuery(file.readString(kDbSet, QStringLiteral("strSQL1"), QString(), kWholeValue),
                                       c.CustomerTable, &c.BusinessTable, &c.Relations);
    s.QueriesUnderstood = customer && business;
    // The number of fields follows from the columns in strSQL, not from FIELDNUM. A column without
    // a stored label gets its own name as the label.
    for (qsizetype i = 0; i < shown.size(); ++i)
        c.ShownFields.append(
            ShownField{shown[i], file.readString(kTableSet, QStringLiteral("FIELD%1").arg(i), shown[i], kWholeValue)});
    c.BusinessColumns = readBusinessColumns(file);
    return s;
}

} // namespace quorix
