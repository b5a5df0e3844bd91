#pragma once

#include "platform/SettingsTable.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace quorix {

// One setting a line device's configuration dialog edits.
using LineConfigField = SettingsField;

// What is wrong with edited values: the text to show, empty when they may be saved.
using LineConfigCheck = std::function<QString(const QList<LineConfigField> &)>;

// The line devices' configuration dialogs are windows; the window library
// installs the real ones (Installed<ILineConfigDialogs>), tests install their
// own answers. None installed: there are no windows to show them in.
class ILineConfigDialogs {
public:
    virtual ~ILineConfigDialogs() = default;
    // Shows the fields for editing until the user cancels (false) or `check`
    // takes the values (true, with them in `fields`). What it refuses is shown
    // under "错误提示", and editing goes on with what was typed.
    virtual bool edit(QObject *owner, const QString &caption, QList<LineConfigField> &fields,
                      const LineConfigCheck &check) = 0;
    // Tells why values that were taken could not be saved, under "错误提示".
    virtual void showError(QObject *owner, const QString &text) = 0;
};

} // namespace quorix
