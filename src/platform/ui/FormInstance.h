#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <memory>
#include <utility>

namespace quorix {

// The one process-wide instance of a window class: made on first use and kept
// until the application ends (it must end before the application object does).
template <class Form> class FormInstance {
public:
    static Form *get() { return slot().data(); }

    // The instance, made by `make` (returning std::unique_ptr<Form>) when there
    // is none. When `make` throws, none is kept and the next call tries again.
    template <class Make> static Form *ensure(Make &&make)
    {
        if (!slot())
            set(std::forward<Make>(make)());
        return slot().data();
    }

    // Makes `form` the instance; the previous one ends.
    static void set(std::unique_ptr<Form> form)
    {
        destroy();
        slot() = form.release();
        if (slot() && qApp)
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, slot().data(), [] { destroy(); });
    }

    static void destroy()
    {
        delete slot().data();
        slot() = nullptr;
    }

private:
    static QPointer<Form> &slot()
    {
        static QPointer<Form> form;
        return form;
    }
};

} // namespace quorix
