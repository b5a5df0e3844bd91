#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

// Starts another program and does not wait for it. No shell is involved: the
// program gets exactly the arguments given. Replaceable so that tests can see
// what would start without starting anything.
class IProcessStarter {
public:
    virtual ~IProcessStarter() = default;
    // Whether the program could be started.
    virtual bool StartDetached(const QString &program, const QStringList &arguments) = 0;
};

// The installed starter (Installed<IProcessStarter>), or the system's when none is.
IProcessStarter &processStarter();

} // namespace quorix
