#include "callid/line/SystemLineService.h"

#include "callid/line/ncid/NcidLineProvider.h"
#include "callid/line/sip/SipLineProvider.h"
#include "callid/line/yac/YacLineProvider.h"

#include <QCoreApplication>
#include <QPointer>

namespace quorix {

std::unique_ptr<LocalLineService> createStandardLineService(QObject *parent)
{
    auto service = std::make_unique<LocalLineService>(parent);
    if (YacSettings::load().enabled)
        service->addProvider(std::make_unique<YacLineProvider>());
    if (!NcidSettings::load().host.isEmpty())
        service->addProvider(std::make_unique<NcidLineProvider>());
    const SipSettings sip = SipSettings::load();
    if (!sip.server.isEmpty() || !sip.registerLine)
        service->addProvider(std::make_unique<SipLineProvider>());
    return service;
}

ILineService &systemLineService()
{
    static QPointer<LocalLineService> instance;
    if (instance.isNull())
        instance = createStandardLineService(QCoreApplication::instance()).release();
    return *instance;
}

} // namespace quorix
