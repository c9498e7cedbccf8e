// The clock that time-outs are measured on. It is monotonic, so that setting the system's date
// and time can neither cut a time-out short nor stretch it; tests put a driven clock in its
// place to step across a time-out boundary exactly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Clock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    virtual ~Clock() = default;
    // Any thread; never blocks.
    virtual time_point Now() const = 0;
};

// The real monotonic clock (std::chrono::steady_clock); one shared instance.
Clock& SteadyClock();

// Test clock: stands still until a test moves it, and counts how often it was read, so that a
// test can tell that the code under test has looked at a given time. Thread-safe.
class DrivenClock : public Clock {
public:
    time_point Now() const override;

    void Advance(duration by);
    std::uint64_t Reads() const;
    // Blocks until Reads() reaches `count` or `timeout` (real time) ran out; true on success.
    bool WaitForReads(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable readsChanged_;
    time_point now_{};
    mutable std::uint64_t reads_ = 0;
};

}  // namespace platform
