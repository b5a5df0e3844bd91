#pragma once

#include "attribution/AreaCode.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace quorix {

// The attribution query window: type any number, see where it belongs, or open
// the caller information window for it. One instance for the whole run.
class TPhoneQryForm : public QDialog {
    Q_OBJECT
public:
    explicit TPhoneQryForm(const TAreaCode *areaCodes, QWidget *parent = nullptr);

    // The process-wide instance, created on first use over the main window's table.
    static TPhoneQryForm *instance(const TAreaCode *areaCodes);
    // Creates it if needed and shows it, not modal, in front. An unreadable
    // carrier.dat is reported when the window is first made.
    static TPhoneQryForm *showQuery(const TAreaCode *areaCodes);

    // Whether the number box takes the character.
    static bool IsNumberCharacter(QChar c);

    // Shows where the number belongs.
    void onQuery();
    void onShowCallerDetails();

Q_SIGNALS:
    // "详细资料": whoever opened the query shows the number's caller information.
    void callerDetailsRequested(const QString &number);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const TAreaCode *areaCodes_;
    TAreaCode networks_;    // the shipped mobile networks
    QString networksError_; // why they could not be read
    QLineEdit *numberEdit;
    QLineEdit *districtEdit;
    QPushButton *detailsButton;
    QPushButton *queryButton;
    QPushButton *closeButton;
};

} // namespace quorix
