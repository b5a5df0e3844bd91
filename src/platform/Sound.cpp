/*
 * Hands out the installed sound player, or one shared player that does nothing, so callers need no
 * null test.
 */
#include "platform/Sound.h"

#include "platform/Installed.h"

namespace quorix {
namespace {

class SilentPlayer final : public ISoundPlayer {
public:
    void Play(const QString &) override {}
    void Stop() override {}
};

} // namespace

ISoundPlayer &soundPlayer()
{
    static SilentPlayer silent;
    ISoundPlayer *player = Installed<ISoundPlayer>::get();
    return player ? *player : silent;
}

} // namespace quorix
