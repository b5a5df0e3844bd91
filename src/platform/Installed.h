#pragma once

#include <utility>

namespace quorix {

// A process-wide service behind an interface: the window program installs the
// real one at start-up, tests install doubles. Not owned; null until installed.
template <class Interface> class Installed {
public:
    static Interface *get() { return slot(); }
    // Returns the previous one, so that a scope can put it back.
    static Interface *set(Interface *service) { return std::exchange(slot(), service); }

private:
    static Interface *&slot()
    {
        static Interface *service = nullptr;
        return service;
    }
};

// Installs a service for the lifetime of the object and then puts back what was there.
template <class Interface> class ScopedInstall {
public:
    explicit ScopedInstall(Interface *service) : previous_(Installed<Interface>::set(service)) {}
    ~ScopedInstall() { Installed<Interface>::set(previous_); }
    ScopedInstall(const ScopedInstall &) = delete;
    ScopedInstall &operator=(const ScopedInstall &) = delete;

private:
    Interface *previous_;
};

} // namespace quorix
