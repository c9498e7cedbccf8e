// The fixture of the link's unit tests: a link on a serial port double and a driven clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "CommObjClas.h"
#include "DebugOutput.h"
#include "LinkTestSupport.h"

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
    std::vector<std::string> SendTraces() const {
        static const std::string prefix = "发送指令：";
        std::vector<std::string> out;
        for (const auto& l : trace.Lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }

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
