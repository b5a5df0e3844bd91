#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace quorix::test {

// The modal window on top, if any.
QWidget *activeModal();

// Runs `act` on the next modal window of type T as soon as its event loop runs,
// so that a test can work a dialog that the code under test opens with exec().
// A dialog that `act` leaves open is rejected, so that a failing check inside
// `act` cannot leave the test waiting.
template <class T> void onNextModal(std::function<void(T *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        T *w = qobject_cast<T *>(activeModal());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(w);
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            d->reject();
    });
    timer->start();
}

} // namespace quorix::test
