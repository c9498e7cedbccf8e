// Manual- and auto-reset events on a mutex and a condition variable.
#include "Event.h"

namespace platform {

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // The notification comes after the lock is released and wakes every waiter; each one checks
    // set_ again under the lock.
    changed_.notify_all();
}

// Needs no notification, since waiters wait only for the event to become set.
void Event::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::TakeLocked() {
    // With auto-reset, the first waiter to take the lock clears set_, so the other woken waiters
    // find it false and go back to waiting.
    if (mode_ == Mode::AutoReset) set_ = false;
    return true;
}

bool Event::WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return set_; })) return false;
    return TakeLocked();
}

bool Event::Wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Returns false when the stop is requested before the event is set.
    if (!changed_.wait(lock, stop, [this] { return set_; })) return false;
    return TakeLocked();
}

}  // namespace platform
