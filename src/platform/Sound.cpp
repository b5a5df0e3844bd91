#include "platform/Sound.h"

namespace quorix {
namespace {

class SilentPlayer final : public ISoundPlayer {
public:
    void Play(const QString &) override {}
    void Stop() override {}
};

ISoundPlayer *&current()
{
    static ISoundPlayer *player = nullptr;
    return player;
}

} // namespace

ISoundPlayer &soundPlayer()
{
    static SilentPlayer silent;
    return current() ? *current() : silent;
}

ISoundPlayer *setSoundPlayer(ISoundPlayer *player)
{
    ISoundPlayer *previous = current();
    current() = player;
    return previous;
}

} // namespace quorix
