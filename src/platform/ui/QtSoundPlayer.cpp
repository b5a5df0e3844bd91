#include "platform/ui/QtSoundPlayer.h"

#include <QApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace quorix {

QtSoundPlayer::QtSoundPlayer(QObject *parent) : QObject(parent) {}

QtSoundPlayer::~QtSoundPlayer() { Stop(); }

void QtSoundPlayer::Play(const QString &fileName)
{
    Stop();
    const QFileInfo info(fileName);
    if (!info.isFile() || !info.isReadable()) {
        // The system's default sound stands in for a missing file.
        QApplication::beep();
        return;
    }
    const QString key = info.absoluteFilePath();
    QSoundEffect *effect = effects_.value(key);
    if (!effect) {
        effect = new QSoundEffect(this);
        effect->setSource(QUrl::fromLocalFile(key));
        effects_.insert(key, effect);
    }
    // Loading is asynchronous; a request made while loading plays once loaded.
    // A file that cannot be decoded or a machine without sound output plays nothing.
    if (effect->status() == QSoundEffect::Error)
        return;
    playing_ = effect;
    effect->play();
}

void QtSoundPlayer::Stop()
{
    if (playing_) {
        playing_->stop();
        playing_ = nullptr;
    }
}

} // namespace quorix
