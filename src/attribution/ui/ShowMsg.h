#pragma once

#include "attribution/AreaCode.h"

#include <QWidget>

class QLabel;

namespace quorix {

// The small "loading" window shown while the attribution table is read:
// borderless, on top of everything, centred on the desktop. Closing it
// destroys it and clears FShowMsg.
class TFShowMsg : public QWidget {
    Q_OBJECT
public:
    explicit TFShowMsg(QWidget *parent = nullptr);
    ~TFShowMsg() override;

private:
    QLabel *Label1;
};

// The one instance; exists only while the table loads.
extern TFShowMsg *FShowMsg;

// Runs the notice around a table load: creates (when needed), shows and paints
// FShowMsg at once; closes it afterwards, which destroys it.
class TFShowMsgNotice final : public ILoadingNotice {
public:
    void ShowNotice() override;
    void CloseNotice() override;
};

} // namespace quorix
