#pragma once

#include <QString>

namespace quorix {

// Plays short wave files without waiting for their end. A new sound ends the
// one still playing. A missing file or a machine without sound never reports
// an error and never stalls the caller.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual void Play(const QString &fileName) = 0;
    virtual void Stop() = 0;
};

// The installed player (Installed<ISoundPlayer>); the window program installs
// the real one at start-up, tests install a recorder. Without one, nothing is played.
ISoundPlayer &soundPlayer();

inline void PlaySoundFile(const QString &fileName) { soundPlayer().Play(fileName); }

} // namespace quorix
