// A signal between two threads, the stand-in for the Windows event object: manual-reset (stays
// set until reset) or auto-reset (one successful wait consumes it). Built on a mutex and a
// condition variable so that every wait can be bounded or cut short by a stop request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace platform {

class Event {
public:
    enum class Mode { ManualReset, AutoReset };

    // Unsignalled unless told otherwise.
    explicit Event(Mode mode, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Any thread; never blocks beyond the internal lock.
    void Set();
    void Reset();
    // Peeks without consuming, for either mode. Any thread.
    bool IsSet() const;

    // Blocks at most `timeout`; true when signalled (an auto-reset event is consumed).
    bool WaitFor(std::chrono::nanoseconds timeout);
    // Blocks until signalled or until `stop` is requested; true only when signalled.
    bool Wait(std::stop_token stop);

private:
    bool TakeLocked();  // caller holds mutex_ and saw set_ true

    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool set_;
};

}  // namespace platform
