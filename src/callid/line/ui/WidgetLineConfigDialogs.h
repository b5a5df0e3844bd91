#pragma once

#include "callid/line/LineConfigDialogs.h"

namespace quorix {

// The line devices' configuration dialogs on screen: one edit box per setting
// (object name: the setting's key), OK and Cancel.
class WidgetLineConfigDialogs final : public ILineConfigDialogs {
public:
    bool edit(QObject *owner, const QString &caption, QList<LineConfigField> &fields) override;
};

} // namespace quorix
