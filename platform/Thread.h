// The thread wrapper, the stand-in for the VCL's thread class: a body (the derived class's
// Execute) on a thread of its own, a terminated flag that the body tests, and an owner that joins.
// The terminated flag is a stop request, so that every wait of the body can be cut short by
// Terminate at once.
#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace platform {

class Thread {
public:
    Thread() = default;
    // Terminates and joins if the body still runs. A derived class must do the same in its own
    // destructor, before its members go away.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Sets the terminated flag and wakes every wait that watches it. Any thread; no blocking.
    void Terminate();
    // Blocks until the body has returned (at once when it never started). Not from the body.
    void WaitFor();
    bool Terminated() const;

    // CPU time that the thread has used so far (zero unless it runs). Owner's thread.
    std::chrono::nanoseconds CpuTime() const;

protected:
    // Runs body (the derived class's Execute) on a new thread; once only. The body is handed
    // over rather than reached through a virtual call: a class starts itself in its own
    // constructor, and the new thread must not read the vtable while the constructor of a
    // class derived from it is still writing it.
    void Start(std::function<void()> body);

    // For the body: the token that Terminate requests stop on.
    std::stop_token StopToken() const { return stop_.get_token(); }
    // For the body: sleeps `period`, or less when terminated meanwhile; false when terminated.
    bool Sleep(std::chrono::nanoseconds period) const;

private:
    std::stop_source stop_;
    std::thread thread_;
    pthread_t native_{};  // of thread_ while it runs; owner's thread only
    bool running_ = false;
};

}  // namespace platform
