/*
 * Builds the window that tells where a typed number belongs and passes number entry, lookup and
 * details request along. Keystrokes and input method text go through eventFilter before they reach
 * the number box, onQuery hands the box's text to a NumberAttributor over the area table and the
 * window's own network table, and the answer lands in the second box. The details button only
 * emits a signal with the trimmed text, so whoever connected to it opens the other window. A
 * failed network load is remembered by the constructor and told by showQuery.
 */
#include "attribution/ui/PhoneQryForm.h"

#include "attribution/AreaCode.h"
#include "attribution/Attribution.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ui/FormInstance.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quorix {

// Only the pointer to the area table is kept, and each query reads through it, so the table must
// outlive the window. The network table is a member, loaded here once.
TPhoneQryForm::TPhoneQryForm(const TAreaCode *areaCodes, QWidget *parent) : QDialog(parent), areaCodes_(areaCodes)
{
    // Without the side table mobiles show their district alone.
    networksError_ = LoadNetworks(networks_);

    setObjectName(QStringLiteral("PhoneQryForm"));
    setWindowTitle(QStringLiteral("号码归属查询"));
    setModal(false);
    setGeometry(320, 291, 389, 213);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    auto label = [this](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->move(x, y);
        return l;
    };
    label("Label3", QStringLiteral("输入您需要查询的电话，可以是手机或固定电话号码         "), 27, 14);
    label("Label1", QStringLiteral("电话号码  "), 8, 56);
    label("Label2", QStringLiteral("号码归属  "), 8, 96);

    numberEdit = new QLineEdit(this);
    numberEdit->setObjectName(QStringLiteral("edtPhoneNum"));
    numberEdit->setGeometry(72, 48, 295, 21);
    // Routes the box's events through eventFilter first; without this line any character could be
    // typed.
    numberEdit->installEventFilter(this);
    districtEdit = new QLineEdit(this);
    districtEdit->setObjectName(QStringLiteral("edtPhoneDistrict"));
    districtEdit->setGeometry(72, 96, 294, 21);

    detailsButton = new QPushButton(QStringLiteral("其他信息"), this);
    detailsButton->setObjectName(QStringLiteral("btnInfo"));
    detailsButton->setGeometry(16, 136, 75, 25);
    queryButton = new QPushButton(QStringLiteral("查询(&Q)"), this);
    queryButton->setObjectName(QStringLiteral("btnQurey"));
    queryButton->setGeometry(214, 136, 75, 25);
    // Enter in either edit box then presses this button, as QDialog does for its default button.
    queryButton->setDefault(true);
    closeButton = new QPushButton(QStringLiteral("关闭(&C)"), this);
    closeButton->setObjectName(QStringLiteral("btnExit"));
    closeButton->setGeometry(294, 136, 75, 25);

    setTabOrder(numberEdit, districtEdit);
    setTabOrder(districtEdit, queryButton);
    setTabOrder(queryButton, closeButton);
    setTabOrder(closeButton, detailsButton);

    connect(queryButton, &QPushButton::clicked, this, &TPhoneQryForm::onQuery);
    connect(detailsButton, &QPushButton::clicked, this, &TPhoneQryForm::onShowCallerDetails);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

// The table is used only when the window gets made; a later call with another table returns the
// existing window, still on the first one.
TPhoneQryForm *TPhoneQryForm::instance(const TAreaCode *areaCodes)
{
    return FormInstance<TPhoneQryForm>::ensure([areaCodes] { return std::make_unique<TPhoneQryForm>(areaCodes); });
}

TPhoneQryForm *TPhoneQryForm::showQuery(const TAreaCode *areaCodes)
{
    // Has to be asked before instance(), which creates the window and would make the answer false
    // each time.
    const bool made = FormInstance<TPhoneQryForm>::get() == nullptr;
    TPhoneQryForm *form = instance(areaCodes);
    form->show();
    form->raise();
    form->activateWindow();
    // The window lives for the run: told when it is first shown only.
    if (made && !form->networksError_.isEmpty())
        showMessage(form->networksError_, QString(), MsgIcon::Error, MsgButtons::Ok);
    return form;
}

bool TPhoneQryForm::eventFilter(QObject *watched, QEvent *event)
{
    // The number box takes what numbers are written with: digits (full-width
    // ones too), "+", blanks, "-", brackets and backspace; keys that type
    // nothing (arrows, Enter, shortcuts) go on as usual.
    if (watched == numberEdit && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        if (!text.isEmpty()) {
            const QChar c = text.at(0);
            // Backspace (0x08), Enter (0x0D), Delete (0x7F) and Ctrl combinations such as Ctrl+V
            // (0x16) carry text too, so they must pass here or editing keys would be swallowed.
            const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
            if (!IsNumberCharacter(c) && !control)
                return true;
        }
    }
    // Text committed by an input method is typed text too: only what numbers are written with goes in.
    if (watched == numberEdit && event->type() == QEvent::InputMethod) {
        auto *input = static_cast<QInputMethodEvent *>(event);
        QString kept;
        for (const QChar c : input->commitString()) {
            if (IsNumberCharacter(c))
                kept += c;
        }
        // The event is changed in place and then passed on, so "12a3" reaches the box as "123".
        // The replacement range is handed back unchanged, because setCommitString would otherwise
        // reset it to 0.
        if (kept != input->commitString())
            input->setCommitString(kept, input->replacementStart(), input->replacementLength());
    }
    return QDialog::eventFilter(watched, event);
}

bool TPhoneQryForm::IsNumberCharacter(QChar c)
{
    // Full-width digits and the full-width plus are taken, but full-width brackets and hyphens are
    // not.
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'０' && u <= u'９') || u == u'+' || u == u'＋' || u == u' ' ||
           u == u'-' || u == u'(' || u == u')';
}

void TPhoneQryForm::onQuery()
{
    districtEdit->setText(NumberAttributor(areaCodes_, &networks_).QueryAnswer(numberEdit->text()));
}

// The number as typed: the caller window reads it (trunk 0, "+", "00" and all).
void TPhoneQryForm::onShowCallerDetails() { Q_EMIT callerDetailsRequested(numberEdit->text().trimmed()); }

} // namespace quorix
