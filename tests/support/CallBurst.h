#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace quorix::test {

// `count` distinct mobile numbers: 139 and eight digits counting up from `first`.
inline QStringList distinctNumbers(int count, int first)
{
    QStringList numbers;
    for (int i = 0; i < count; ++i)
        numbers << QStringLiteral("139") + QString::number(first + i);
    return numbers;
}

// One YAC call message a number, all from `name`.
inline QList<QByteArray> yacCalls(const QStringList &numbers, const QString &name)
{
    QList<QByteArray> messages;
    for (const QString &number : numbers)
        messages << (QStringLiteral("@CALL") + name + QLatin1Char('~') + number).toUtf8();
    return messages;
}

// The numbers of call-log records, sorted, to compare with what was sent.
template <class Records> QStringList sortedNumbers(const Records &records)
{
    QStringList numbers;
    for (const auto &r : records)
        numbers << r.Number;
    numbers.sort();
    return numbers;
}

} // namespace quorix::test
