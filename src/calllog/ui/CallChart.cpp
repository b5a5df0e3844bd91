/*
 * Draws two bar charts in one widget and turns a click on a bar into a signal carrying its day or
 * hour. setCounts() stores the numbers and asks for a repaint. Painting and hit testing both take
 * their rectangles from dayBar() and hourBar(), so the drawn bar and the clickable column stay
 * aligned. When more days are given than fit, the earliest are left out of drawing, scaling and
 * clicking alike.
 */
#include "calllog/ui/CallChart.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace quorix {

namespace {

constexpr int kMargin = 6;
constexpr int kTitleHeight = 16;
constexpr int kLabelHeight = 14;
constexpr int kMinDayWidth = 6;

} // namespace

CallChart::CallChart(QWidget *parent) : QWidget(parent), hours_(24, 0)
{
    setMinimumHeight(110);
    setCursor(Qt::PointingHandCursor);
}

void CallChart::setCounts(const QList<QPair<QString, int>> &days, const QList<int> &hours)
{
    days_ = days;
    hours_ = hours;
    // A shorter list is filled up with zeros and a longer one cut, so that the loops over 24 hours
    // can index hours_ without a check.
    hours_.resize(24);
    update();
}

QRect CallChart::dayArea() const
{
    // Three fifths of what three margins leave: at a width of 600, 582 * 3 / 5 = 349 pixels for
    // the days, and hourArea() gets the other 233.
    const int width = (this->width() - 3 * kMargin) * 3 / 5;
    return {kMargin, kMargin + kTitleHeight, width, height() - 2 * kMargin - kTitleHeight - kLabelHeight};
}

QRect CallChart::hourArea() const
{
    const QRect days = dayArea();
    return {days.right() + 1 + kMargin, days.top(), width() - days.right() - 1 - 2 * kMargin, days.height()};
}

int CallChart::firstShownDay() const
{
    // With 349 pixels 58 days fit, so of 90 days the first shown is index 32. One day is kept
    // however narrow the widget gets.
    const int fit = std::max(1, dayArea().width() / kMinDayWidth);
    return std::max(0, int(days_.size()) - fit);
}

namespace {

QRect barIn(const QRect &area, int index, int slots, int count, int max)
{
    // The slot keeps its fraction so that rounding does not add up across the chart. A count equal
    // to the maximum fills the height, and a maximum of 0 gives flat bars instead of a division by
    // zero.
    const double slot = double(area.width()) / std::max(1, slots);
    const int left = area.left() + int(index * slot);
    const int width = std::max(1, int(slot) - 1);
    const int height = max > 0 ? int(double(area.height()) * count / max) : 0;
    return {left, area.bottom() + 1 - height, width, height};
}

int maxOf(const QList<int> &counts) { return counts.isEmpty() ? 0 : *std::max_element(counts.begin(), counts.end()); }

} // namespace

QRect CallChart::dayBar(int index) const
{
    const int first = firstShownDay();
    if (index < first || index >= days_.size())
        return {};
    // Only the shown days set the scale, so a busy day that is left out does not flatten the
    // others.
    QList<int> counts;
    for (int i = first; i < days_.size(); ++i)
        counts << days_.at(i).second;
    return barIn(dayArea(), index - first, int(counts.size()), days_.at(index).second, maxOf(counts));
}

QRect CallChart::hourBar(int hour) const
{
    if (hour < 0 || hour >= 24)
        return {};
    return barIn(hourArea(), hour, 24, hours_.at(hour), maxOf(hours_));
}

void CallChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().text().color());
    const QRect days = dayArea();
    const QRect hours = hourArea();
    p.drawText(QRect(days.left(), kMargin, days.width(), kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("每日来电"));
    p.drawText(QRect(hours.left(), kMargin, hours.width(), kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("各时段来电"));
    const QColor bar = palette().highlight().color();
    for (int i = firstShownDay(); i < days_.size(); ++i)
        p.fillRect(dayBar(i), bar);
    for (int h = 0; h < 24; ++h)
        p.fillRect(hourBar(h), bar);
    p.drawLine(days.bottomLeft(), days.bottomRight());
    p.drawLine(hours.bottomLeft(), hours.bottomRight());
    const QRect labels(0, days.bottom() + 2, 0, kLabelHeight);
    if (!days_.isEmpty()) {
        const int first = firstShownDay();
        // Drops the year: "2024-03-09" becomes "03-09".
        p.drawText(QRect(days.left(), labels.top(), days.width(), kLabelHeight), Qt::AlignLeft,
                   days_.at(first).first.mid(5));
        p.drawText(QRect(days.left(), labels.top(), days.width(), kLabelHeight), Qt::AlignRight,
                   days_.last().first.mid(5));
    }
    for (int h = 0; h < 24; h += 6)
        p.drawText(QRect(hourBar(h).left(), labels.top(), 30, kLabelHeight), Qt::AlignLeft, QString::number(h));
}

void CallChart::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // A bar is its whole column: a short bar is as easy to hit as a tall one.
    for (int i = firstShownDay(); i < days_.size(); ++i) {
        const QRect bar = dayBar(i);
        if (at.x() >= bar.left() && at.x() <= bar.right() && at.y() >= dayArea().top() &&
            at.y() <= dayArea().bottom() && days_.at(i).second > 0) {
            // A column without calls does not get here: its click goes to the base class, like one
            // in a gap between bars.
            Q_EMIT dayClicked(QDate::fromString(days_.at(i).first, QStringLiteral("yyyy-MM-dd")));
            return;
        }
    }
    for (int h = 0; h < 24; ++h) {
        const QRect bar = hourBar(h);
        if (at.x() >= bar.left() && at.x() <= bar.right() && at.y() >= hourArea().top() &&
            at.y() <= hourArea().bottom() && hours_.at(h) > 0) {
            Q_EMIT hourClicked(h);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

} // namespace quorix
