#pragma once

#include "platform/MessageBox.h"

namespace quorix {

// Real modal boxes on screen.
class WidgetMessageBoxes final : public IMessageBoxes {
public:
    MsgResult show(const MessageBoxRequest &request) override;
};

} // namespace quorix
