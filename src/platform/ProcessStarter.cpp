/*
 * Starts programs through the installed starter or, when none is installed, through Qt's detached
 * start; the choice is looked up on each processStarter() call, not remembered.
 */
#include "platform/ProcessStarter.h"

#include "platform/Installed.h"

#include <QProcess>

namespace quorix {
namespace {

class SystemProcessStarter final : public IProcessStarter {
public:
    bool StartDetached(const QString &program, const QStringList &arguments) override
    {
        return QProcess::startDetached(program, arguments);
    }
};

} // namespace

IProcessStarter &processStarter()
{
    static SystemProcessStarter system;
    IProcessStarter *starter = Installed<IProcessStarter>::get();
    return starter ? *starter : system;
}

} // namespace quorix
