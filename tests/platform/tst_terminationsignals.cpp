#include "platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace quorix;

class TestTerminationSignals : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestArrivesThroughTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM (logout, shutdown)") << int(SIGTERM);
        QTest::newRow("SIGHUP (terminal gone)") << int(SIGHUP);
    }

    void requestArrivesThroughTheEventLoop()
    {
        QFETCH(int, signalNumber);
        struct sigaction before {};
        QCOMPARE(::sigaction(signalNumber, nullptr, &before), 0);
        {
            TerminationSignals termination;
            QVERIFY(termination.isCatching());
            QSignalSpy requested(&termination, &TerminationSignals::endRequested);
            QCOMPARE(::raise(signalNumber), 0);
            // Not inside the handler: from the event loop.
            QCOMPARE(requested.size(), 0);
            QTRY_COMPARE(requested.size(), 1);
            QCOMPARE(requested.at(0).at(0).toInt(), signalNumber);
            // Two at once are two requests, none lost.
            QCOMPARE(::raise(signalNumber), 0);
            QCOMPARE(::raise(signalNumber), 0);
            QTRY_COMPARE(requested.size(), 3);
        }
        // Gone, the signal is handled as it was before.
        struct sigaction now {};
        QCOMPARE(::sigaction(signalNumber, nullptr, &now), 0);
        QVERIFY(now.sa_handler == before.sa_handler);
        // And it can be caught again.
        TerminationSignals again;
        QVERIFY(again.isCatching());
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
