// The thread wrapper on std::thread with a stop source as the terminated flag.
#include "Thread.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace platform {

Thread::~Thread() {
    Terminate();
    WaitFor();
}

void Thread::Start(std::function<void()> body) {
    if (thread_.joinable()) return;
    thread_ = std::thread(std::move(body));
    native_ = thread_.native_handle();
    running_ = true;
}

void Thread::Terminate() { stop_.request_stop(); }

void Thread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
        running_ = false;
    }
}

bool Thread::Terminated() const { return stop_.stop_requested(); }

bool Thread::Sleep(std::chrono::nanoseconds period) const {
    // A private mutex and condition variable: nothing ever notifies them except the stop request.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    std::stop_token stop = StopToken();
    never.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
}

std::chrono::nanoseconds Thread::CpuTime() const {
    if (!running_) return std::chrono::nanoseconds{0};
    clockid_t id;
    if (pthread_getcpuclockid(native_, &id) != 0) return std::chrono::nanoseconds{0};
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return std::chrono::nanoseconds{0};
    return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace platform
