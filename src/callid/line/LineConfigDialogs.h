#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace quorix {

// One setting a line device's configuration dialog edits.
struct LineConfigField {
    QString key;   // the settings key; also the edit box's object name
    QString label; // shown beside the edit box
    QString value;
    bool secret = false; // masked in the dialog, stored protected
};

// The line devices' configuration dialogs are windows; the window library
// installs the real ones (Installed<ILineConfigDialogs>), tests install their
// own answers. None installed: there are no windows to show them in.
class ILineConfigDialogs {
public:
    virtual ~ILineConfigDialogs() = default;
    // Shows the fields for editing; true with the edited values on OK, false on cancel.
    virtual bool edit(QObject *owner, const QString &caption, QList<LineConfigField> &fields) = 0;
};

} // namespace quorix
