#pragma once

#include "platform/Sound.h"

#include <QHash>
#include <QObject>

class QSoundEffect;

namespace quorix {

// Wave files through Qt Multimedia. Each file is loaded once and kept; the
// sound card is opened by Qt's audio layer, which gives up quietly when there
// is none.
class QtSoundPlayer final : public QObject, public ISoundPlayer {
    Q_OBJECT
public:
    explicit QtSoundPlayer(QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    void Play(const QString &fileName) override;
    void Stop() override;

private:
    QHash<QString, QSoundEffect *> effects_;
    QSoundEffect *playing_ = nullptr;
};

} // namespace quorix
