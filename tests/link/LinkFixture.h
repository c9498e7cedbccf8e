// The fixture of the link's unit tests: a link on a serial port double and a driven clock; and
// a watchdog that turns a hang into a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "CommObjClas.h"
#include "DebugOutput.h"
#include "LinkTestSupport.h"

// Guards a call that must return on its own: unless dismissed (destroyed) within `timeout`, it
// records a failure and runs `release` on its own thread, which must make the call return, so
// that a broken feature fails the test instead of hanging it.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds timeout, std::string what, std::function<void()> release)
        : thread_([this, timeout, what = std::move(what), release = std::move(release)] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, timeout, [this] { return dismissed_; })) return;
              lock.unlock();
              ADD_FAILURE() << what;
              release();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            dismissed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dismissed_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// An exchange running on a thread of its own, against a driven clock. Should the test end
// before the exchange does, time is pushed on until the exchange gives up: no test can hang.
class Pending {
public:
    Pending(platform::DrivenClock& clock, std::function<bool()> exchange)
        : clock_(clock), result_(std::async(std::launch::async, std::move(exchange))) {}
    ~Pending() { PushTimeOnUntilEnded(); }
    bool Ended(std::chrono::milliseconds within) {
        return result_.wait_for(within) == std::future_status::ready;
    }
    // Throws what the exchange threw.
    bool Result() {
        PushTimeOnUntilEnded();
        return result_.get();
    }

private:
    void PushTimeOnUntilEnded() {
        using namespace std::chrono_literals;
        while (result_.valid() && result_.wait_for(100ms) != std::future_status::ready)
            clock_.Advance(3s);
    }

    platform::DrivenClock& clock_;
    std::future<bool> result_;
};

// No exchange here ever times out unless a test moves time on; the port is a double that the
// test fills or lets answer.
class LinkOnFakePort : public ::testing::Test {
protected:
    LinkOnFakePort() : link(std::make_unique<FakeSerialPort>(line), clock) {}
    ~LinkOnFakePort() override {
        // Lets the close signal of the link's destructor fail at once instead of waiting.
        line->FailWrites();
    }

    void AnswerEveryWrite(const TByteString& payload) {
        line->SetResponder(
            [payload](const TByteString&, FakeLine& l) { l.Queue(ReplyFrameOf(payload)); });
    }

    // The send traces, without their prefix.
    std::vector<std::string> SendTraces() const { return TracedWith(trace.Lines(), "发送指令："); }

    // Runs an exchange that must end without a time-out. Should it wait for one after all,
    // the test fails and time is pushed on until the exchange gives up, so nothing hangs.
    bool WithoutTimeout(std::function<bool()> exchange) {
        using namespace std::chrono_literals;
        Pending pending(clock, std::move(exchange));
        if (!pending.Ended(5s)) ADD_FAILURE() << "the exchange waited for a time-out";
        return pending.Result();
    }

    platform::DebugCapture trace;
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    platform::DrivenClock clock;
    TCommClass link;
};
