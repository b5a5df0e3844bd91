#pragma once

#include "attribution/AreaCode.h"

#include <QWidget>

class QLabel;

namespace quorix {

// The small "loading" window shown while the attribution table is read:
// borderless, on top of everything, centred on the desktop. Closing it
// destroys it and clears loadingNoticeWindow.
class TFShowMsg : public QWidget {
    Q_OBJECT
public:
    explicit TFShowMsg(QWidget *parent = nullptr);
    ~TFShowMsg() override;

private:
    QLabel *textLabel;
};

// The one instance; exists only while the table loads.
extern TFShowMsg *loadingNoticeWindow;

// Runs the notice around a table load: creates (when needed), shows and paints
// loadingNoticeWindow at once; closes it afterwards, which destroys it.
class TFShowMsgNotice final : public ILoadingNotice {
public:
    void ShowNotice() override;
    void CloseNotice() override;
};

} // namespace quorix
