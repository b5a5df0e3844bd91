#include "platform/Installed.h"
#include "platform/ui/QtSoundPlayer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace quorix;

// Wave files play on whatever sound output the machine has; here usually none.
// What matters: no error, no exception, no wait for the sound's end.
class tst_QtSoundPlayer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shippedTonesAreWaveFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ring") << QStringLiteral("ring.wav");
        QTest::newRow("coming") << QStringLiteral("coming.wav");
    }
    void shippedTonesAreWaveFiles()
    {
        QFETCH(QString, name);
        QFile f(QStringLiteral(QUORIX_SOURCE_DIR "/data/") + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(44);
        QVERIFY(head.startsWith("RIFF"));
        QCOMPARE(head.mid(8, 8), QByteArray("WAVEfmt "));
        QVERIFY(f.size() > 1000);
    }

    void playingNeverBlocksOrFails()
    {
        test::RecordingMessageBoxes boxes;
        QtSoundPlayer player;
        const QString ring = QStringLiteral(QUORIX_SOURCE_DIR "/data/ring.wav");
        const QString coming = QStringLiteral(QUORIX_SOURCE_DIR "/data/coming.wav");
        player.Play(ring);
        // A new sound ends the one playing; the same sound again starts anew.
        player.Play(coming);
        player.Play(coming);
        player.Play(QStringLiteral("/nonexistent/ring.wav"));
        player.Play(QStringLiteral(QUORIX_SOURCE_DIR "/CMakeLists.txt")); // not a wave file
        QTest::qWait(300);
        player.Play(ring);
        player.Stop();
        player.Stop();
        QVERIFY(boxes.shown.isEmpty());
    }

    void installedPlayerIsUsed()
    {
        QtSoundPlayer player;
        ISoundPlayer *before = Installed<ISoundPlayer>::set(&player);
        QCOMPARE(&soundPlayer(), static_cast<ISoundPlayer *>(&player));
        Installed<ISoundPlayer>::set(before);
        QVERIFY(&soundPlayer() != static_cast<ISoundPlayer *>(&player));
        // The silent default takes any request.
        PlaySoundFile(QStringLiteral("ring.wav"));
    }
};

QTEST_MAIN(tst_QtSoundPlayer)
#include "tst_qtsoundplayer.moc"
