#pragma once

#include "callerinfo/VCardAddressBook.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorix {

// Read-only view of one contact's fields.
class TContactDetailsDlg : public QDialog {
    Q_OBJECT
public:
    TContactDetailsDlg(const QString &name, const QList<QPair<QString, QString>> &fields, QWidget *parent = nullptr);
};

// Asks for a new contact; OK needs a name or a telephone number.
class TNewContactDlg : public QDialog {
    Q_OBJECT
public:
    explicit TNewContactDlg(QWidget *parent = nullptr);
    NewContactFields Fields() const;

private:
    void UpdateOk();

    QLineEdit *edtName;
    QLineEdit *edtCompany;
    QLineEdit *edtBusinessPhone;
    QLineEdit *edtMobilePhone;
    QLineEdit *edtHomePhone;
    QLineEdit *edtEmail;
    QPlainTextEdit *edtComment;
    QPushButton *btnOk;
};

// The address book's dialogs on screen, modal over the active window.
class WidgetAddrBookDialogs final : public IAddrBookDialogs {
public:
    void ShowDetails(const QString &name, const QList<QPair<QString, QString>> &fields) override;
    bool EditNewContact(NewContactFields &fields) override;
};

} // namespace quorix
