#pragma once

#include "callid/line/LineConfigDialogs.h"

namespace quorix {

// The line devices' configuration dialogs on screen: one edit box per setting
// (object name: the setting's key), OK and Cancel. OK with a value the check
// refuses tells why in a box and leaves the dialog open.
class WidgetLineConfigDialogs final : public ILineConfigDialogs {
public:
    bool edit(QObject *owner, const QString &caption, QList<LineConfigField> &fields,
              const LineConfigCheck &check) override;
    void showError(QObject *owner, const QString &text) override;
};

} // namespace quorix
