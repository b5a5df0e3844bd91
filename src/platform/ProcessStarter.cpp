#include "platform/ProcessStarter.h"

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

IProcessStarter *&installed()
{
    static IProcessStarter *starter = nullptr;
    return starter;
}

} // namespace

IProcessStarter &processStarter()
{
    static SystemProcessStarter system;
    IProcessStarter *starter = installed();
    return starter ? *starter : system;
}

IProcessStarter *setProcessStarter(IProcessStarter *starter)
{
    IProcessStarter *previous = installed();
    installed() = starter;
    return previous;
}

} // namespace quorix
