#pragma once

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

namespace quorix {

// Two bar charts side by side: calls per day of the range on the left, calls
// per hour of the day on the right. A click on a bar asks for its calls.
class CallChart final : public QWidget {
    Q_OBJECT
public:
    explicit CallChart(QWidget *parent = nullptr);

    // Days as "yyyy-MM-dd" with their counts, in order; 24 hour counts.
    void setCounts(const QList<QPair<QString, int>> &days, const QList<int> &hours);
    const QList<QPair<QString, int>> &days() const { return days_; }
    const QList<int> &hours() const { return hours_; }

    // Where the bar of a day (index into days()) or an hour is drawn.
    QRect dayBar(int index) const;
    QRect hourBar(int hour) const;

    QSize sizeHint() const override { return {600, 150}; }

Q_SIGNALS:
    void dayClicked(const QDate &day);
    void hourClicked(int hour);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRect dayArea() const;
    QRect hourArea() const;
    // The last days that fit, as indexes into days_.
    int firstShownDay() const;

    QList<QPair<QString, int>> days_;
    QList<int> hours_;
};

} // namespace quorix
