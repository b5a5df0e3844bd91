#pragma once

#include "platform/Installed.h"
#include "platform/Sound.h"

#include <QStringList>

namespace quorix::test {

// Records the sounds asked for instead of playing them. Installed for its lifetime.
class RecordingSoundPlayer final : public ISoundPlayer {
public:
    RecordingSoundPlayer() : previous_(Installed<ISoundPlayer>::set(this)) {}
    ~RecordingSoundPlayer() override { Installed<ISoundPlayer>::set(previous_); }
    RecordingSoundPlayer(const RecordingSoundPlayer &) = delete;
    RecordingSoundPlayer &operator=(const RecordingSoundPlayer &) = delete;

    void Play(const QString &fileName) override { played.append(fileName); }
    void Stop() override { ++stops; }

    QStringList played;
    int stops = 0;

private:
    ISoundPlayer *previous_;
};

} // namespace quorix::test
