/*
 * Puts the address book's two windows on screen as modal dialogs: one shows a contact's fields
 * read-only, the other collects a new contact. WidgetAddrBookDialogs creates each dialog on the
 * stack over the active window, runs it to its end and, for a new contact, copies the entered
 * texts out only after OK. Nothing is stored here; saving is left to the caller.
 */
#include "callerinfo/ui/AddrBookDialogs.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

// Builds one form row per (label, value) pair, in the order given. The widgets are children of the
// dialog and are deleted with it.
TContactDetailsDlg::TContactDetailsDlg(const QString &name, const QList<QPair<QString, QString>> &fields,
                                       QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ContactDetailsDlg"));
    setWindowTitle(name.isEmpty() ? QStringLiteral("联系人属性") : name + QStringLiteral(" 属性"));
    auto *form = new QFormLayout;
    int index = 0;
    for (const auto &[label, value] : fields) {
        QWidget *field = nullptr;
        // A value with line breaks needs a multi-line box, as a QLineEdit shows one line only; its
        // height is capped so that a long note cannot stretch the dialog.
        if (value.contains(QLatin1Char('\n'))) {
            auto *edit = new QPlainTextEdit(value, this);
            edit->setReadOnly(true);
            edit->setMaximumHeight(80);
            field = edit;
        } else {
            auto *edit = new QLineEdit(value, this);
            edit->setReadOnly(true);
            // Shows a long value from its beginning; otherwise the cursor stays at the end and the
            // start may be scrolled out of sight.
            edit->setCursorPosition(0);
            field = edit;
        }
        // Names follow the position in the list, from edtField0 on, whichever kind of widget was
        // chosen.
        field->setObjectName(QStringLiteral("edtField%1").arg(index++));
        form->addRow(label + QStringLiteral("："), field);
    }
    auto *btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}

TNewContactDlg::TNewContactDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewContactDlg"));
    setWindowTitle(QStringLiteral("新建联系人"));
    // Every edit made here reports its changes to UpdateOk, which reads all the fields and btnOk.
    // Setting a text before the constructor has made them all would therefore use pointers not yet
    // set.
    auto line = [this](const char *name) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        connect(edit, &QLineEdit::textChanged, this, &TNewContactDlg::UpdateOk);
        return edit;
    };
    edtName = line("edtName");
    edtCompany = line("edtCompany");
    edtBusinessPhone = line("edtBusinessPhone");
    edtMobilePhone = line("edtMobilePhone");
    edtHomePhone = line("edtHomePhone");
    edtEmail = line("edtEmail");
    edtComment = new QPlainTextEdit(this);
    edtComment->setObjectName(QStringLiteral("edtComment"));
    edtComment->setMaximumHeight(80);

    auto *form = new QFormLayout;
    // The letter after & becomes the Alt key that moves to the field, so it must stay unique in
    // this form.
    form->addRow(QStringLiteral("姓名(&N)："), edtName);
    form->addRow(QStringLiteral("公司(&C)："), edtCompany);
    form->addRow(QStringLiteral("单位电话(&B)："), edtBusinessPhone);
    form->addRow(QStringLiteral("移动电话(&M)："), edtMobilePhone);
    form->addRow(QStringLiteral("住宅电话(&H)："), edtHomePhone);
    form->addRow(QStringLiteral("电子邮件(&E)："), edtEmail);
    form->addRow(QStringLiteral("备注(&R)："), edtComment);

    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    auto *btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    // The fields start empty and no change signal has come yet, so this first call is what
    // disables OK.
    UpdateOk();
}

// Outer blanks are removed from the single-line texts, so a name of blanks counts as empty in
// UpdateOk; the comment is kept exactly as typed.
NewContactFields TNewContactDlg::Fields() const
{
    NewContactFields f;
    f.DisplayName = edtName->text().trimmed();
    f.CompanyName = edtCompany->text().trimmed();
    f.BusinessPhone = edtBusinessPhone->text().trimmed();
    f.MobilePhone = edtMobilePhone->text().trimmed();
    f.HomePhone = edtHomePhone->text().trimmed();
    f.EmailAddress = edtEmail->text().trimmed();
    f.Comment = edtComment->toPlainText();
    return f;
}

void TNewContactDlg::UpdateOk()
{
    // A company, e-mail address or comment alone does not enable OK.
    const NewContactFields f = Fields();
    btnOk->setEnabled(!f.DisplayName.isEmpty() || !f.BusinessPhone.isEmpty() || !f.MobilePhone.isEmpty() ||
                      !f.HomePhone.isEmpty());
}

void WidgetAddrBookDialogs::ShowDetails(const QString &name, const QList<QPair<QString, QString>> &fields)
{
    TContactDetailsDlg dlg(name, fields, QApplication::activeWindow());
    dlg.exec();
}

// On OK the whole structure is replaced, and values passed in are not shown in the dialog; on
// cancel it stays untouched.
bool WidgetAddrBookDialogs::EditNewContact(NewContactFields &fields)
{
    TNewContactDlg dlg(QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted)
        return false;
    fields = dlg.Fields();
    return true;
}

} // namespace quorix
