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
    // Lines not set up yet are listed all the same, so that they can be set up
    // from the window, after those set up: a line keeps the position it had when
    // only lines set up were listed (DEVNUM names lines by position).
    const bool ncidSetUp = !NcidSettings::load().host.isEmpty();
    const SipSettings sip = SipSettings::load();
    const bool sipSetUp = !sip.server.isEmpty() || !sip.registerLine;
    if (ncidSetUp)
        service->addProvider(std::make_unique<NcidLineProvider>());
    if (sipSetUp)
        service->addProvider(std::make_unique<SipLineProvider>());
    if (!ncidSetUp)
        service->addProvider(std::make_unique<NcidLineProvider>());
    if (!sipSetUp)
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
