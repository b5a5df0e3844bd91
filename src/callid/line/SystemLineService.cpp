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
    // Lines not set up yet are listed all the same, so that they can be set up from the window.
    service->addProvider(std::make_unique<NcidLineProvider>());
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
