// The monotonic clock and its driven stand-in for tests.
#include "Clock.h"

namespace platform {
namespace {

class SteadyClockImpl : public Clock {
public:
    // Casts steady_clock's reading to Clock's nanosecond duration; the epoch stays steady_clock's,
    // so readings compare only with other readings of this clock.
    time_point Now() const override {
        return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
    }
};

}  // namespace

Clock& SteadyClock() {
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so every caller shares this one instance.
    static SteadyClockImpl clock;
    return clock;
}

Clock::time_point DrivenClock::Now() const {
    std::lock_guard lock(mutex_);
    // Each read is counted and announced, so a test can wait until the code under test has looked
    // at the time before it advances the clock.
    ++reads_;
    readsChanged_.notify_all();
    return now_;
}

void DrivenClock::Advance(duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

std::uint64_t DrivenClock::Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

bool DrivenClock::WaitForReads(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a count that has already been reached returns
    // true at once.
    return readsChanged_.wait_for(lock, timeout, [&] { return reads_ >= count; });
}

}  // namespace platform
