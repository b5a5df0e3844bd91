#pragma once

#include "platform/MessageBox.h"

namespace quorix {

// Real modal boxes on screen. A box without a caption of its own is titled
// with the program's title.
class WidgetMessageBoxes final : public IMessageBoxes {
public:
    explicit WidgetMessageBoxes(QString programTitle = {});
    MsgResult show(const MessageBoxRequest &request) override;

private:
    QString programTitle_;
};

} // namespace quorix
