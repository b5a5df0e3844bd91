/*
 * Shows a modal dialog with one edit box per setting and hands the typed values back only once the
 * caller's check accepts them. OK copies the boxes into a working list and runs the check on it:
 * an empty answer closes the dialog, while a text is shown and the dialog stays open. The caller's
 * list changes after acceptance only.
 */
#include "callid/line/ui/WidgetLineConfigDialogs.h"

#include "platform/MessageBox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

bool WidgetLineConfigDialogs::edit(QObject *owner, const QString &caption, QList<LineConfigField> &fields,
                                   const LineConfigCheck &check)
{
    // An owner that is null or no widget gives a null parent, and the dialog then stands as a
    // window of its own.
    QDialog dialog(qobject_cast<QWidget *>(owner));
    dialog.setObjectName(QStringLiteral("LineConfigDialog"));
    dialog.setWindowTitle(caption);
    auto *layout = new QVBoxLayout(&dialog);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    QList<QLineEdit *> edits;
    for (const LineConfigField &f : std::as_const(fields)) {
        auto *edit = new QLineEdit(f.value, &dialog);
        edit->setObjectName(f.key);
        edit->setMinimumWidth(260);
        if (f.secret)
            edit->setEchoMode(QLineEdit::Password);
        form->addRow(f.label, edit);
        edits.append(edit);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    // The edits and this copy share the order of fields, so index i means the same setting in
    // both. Cancel, even after a refused OK, leaves fields as it came in.
    QList<LineConfigField> typed = fields;
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        for (qsizetype i = 0; i < typed.size(); ++i)
            typed[i].value = edits.at(i)->text();
        const QString problem = check(typed);
        if (problem.isEmpty()) {
            dialog.accept();
            return;
        }
        // The dialog stays up with what was typed, so it can be put right.
        showMessage(problem, kErrorCaption, MsgIcon::Warning, MsgButtons::Ok);
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    fields = typed;
    return true;
}

void WidgetLineConfigDialogs::showError(QObject *, const QString &text)
{
    showMessage(text, kErrorCaption, MsgIcon::Warning, MsgButtons::Ok);
}

} // namespace quorix
