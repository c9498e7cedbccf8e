// The receive pass: how queued bytes become an assembly and where a reply is cut, pass by pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "RecvClass.h"
#include "TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const TByteString kReply = ReplyFrameOf({0x0A, 0x00});  // 21 bytes
const TByteString kOtherReply = ReplyFrameOf({0x36, 0x00, 0x78, 0x56, 0x34, 0x12});

TByteString Cat(std::initializer_list<TByteString> parts) {
    TByteString out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TByteString Filled(std::size_t n, std::uint8_t value) { return TByteString(n, value); }

// A receive thread object whose body never runs: the test plays the thread, one pass at a time.
class ReceivePass : public ::testing::Test {
protected:
    ReceivePass() : recv(/*CreateSuspended=*/true) {
        port.Open("fake");
        recv.FPortHandle = &port;
        recv.FOnReceive = [this](const std::uint8_t* data, int len, bool& ok) {
            delivered.emplace_back(data, data + len);
            ok = accept;
        };
        recv.FListenEvent.Set();  // as during an exchange
    }

    // Bytes arrive (unless empty), then one pass runs.
    void Step(const TByteString& arriving) {
        if (!arriving.empty()) line->Queue(arriving);
        recv.ReadPort();
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    FakeSerialPort port{line};
    TRecvClass recv;
    std::vector<TByteString> delivered;
    bool accept = true;
};

struct StreamCase {
    const char* name;
    std::vector<TByteString> steps;  // each: bytes that arrive before a pass; {} = quiet pass
    std::vector<TByteString> delivered;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ReceiveStream : public ReceivePass, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReceiveStream, CutsFramesAsTheRulesSay) {
    for (const TByteString& step : GetParam().steps) Step(step);
    EXPECT_EQ(delivered, GetParam().delivered);
}

const TByteString kQuiet;
// FF, twelve A5, 00, length byte 0A: the cutter accepts long A5 runs (the handler does not).
const TByteString kLongRun =
    Cat({{0xFF}, Filled(12, 0xA5), {0x00, 0x0A, 0xF5}, Filled(10, 0x11), {0xFF}});
// FF, seven A5, 00, L = 8: cut at 12 + L bytes.
const TByteString kSevenA5 = ReplyFrameOf({0x0A, 0x00}, 7);

INSTANTIATE_TEST_SUITE_P(
    Streams, ReceiveStream,
    ::testing::Values(
        StreamCase{"wholeReplyThenQuiet", {kReply, kQuiet}, {kReply}},
        StreamCase{"passThatReadsNeverDelivers", {kReply}, {}},
        // Quiet gaps: under 13 bytes; 13 bytes but no 00 yet; the length byte missing; the
        // expected length beyond what has arrived. None of them drops the assembly.
        StreamCase{"splitReplyWaitsAtEveryGap",
                   {Slice(kReply, 0, 5), kQuiet, Slice(kReply, 5, 12), kQuiet,
                    Slice(kReply, 12, 15), kQuiet, Slice(kReply, 15, 21), kQuiet},
                   {kReply}},
        StreamCase{"longA5RunWaitsForItsEndAndLength",
                   {Slice(kLongRun, 0, 13), kQuiet, Slice(kLongRun, 13, 14), kQuiet,
                    Slice(kLongRun, 14, 20), kQuiet, Slice(kLongRun, 20, kLongRun.size()), kQuiet},
                   {kLongRun}},
        StreamCase{"sevenA5CutAt12PlusL", {kSevenA5, kQuiet}, {kSevenA5}},
        StreamCase{"extraBytesBehindAFrameAreDiscarded",
                   {Cat({kReply, {0x01, 0x02, 0x03}}), kQuiet, kQuiet},
                   {kReply}},
        StreamCase{"secondFrameInTheSameAssemblyIsDiscarded",
                   {Cat({kReply, kOtherReply}), kQuiet, kQuiet},
                   {kReply}},
        StreamCase{"wrongByteAfterIndex7Drops",
                   {With(kReply, 8, 0x5A), kQuiet, kOtherReply, kQuiet},
                   {kOtherReply}},
        StreamCase{"wrongTerminatorDrops",
                   {With(kReply, 20, 0xFE), kQuiet, kOtherReply, kQuiet},
                   {kOtherReply}},
        StreamCase{"wrongStartDrops", {With(kReply, 0, 0xFE), kQuiet}, {}},
        StreamCase{
            "garbageAheadDropsTheReplyWithIt", {Cat({{0x12, 0x34}, kReply}), kQuiet, kQuiet}, {}},
        // An assembly that would grow past 1024 bytes is dropped instead of overrunning.
        StreamCase{"assemblyThatWouldOutgrowTheBufferIsDropped",
                   {Cat({{0xFF}, Filled(600, 0xA5)}), Filled(600, 0xA5), kQuiet, kReply, kQuiet},
                   {kReply}},
        // More than 2048 queued: the queue goes, the assembly already begun stays.
        StreamCase{"over2048QueuedIsPurgedAndTheAssemblyKept",
                   {Slice(kReply, 0, 10), Filled(2049, 0x33), Slice(kReply, 10, 21), kQuiet},
                   {kReply}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceivePass, PurgeThresholdIs2048QueuedBytes) {
    line->Queue(Filled(2048, 0x33));
    recv.ReadPort();
    EXPECT_EQ(line->Queued(), 2048u - kLinkBufferSize) << "2048 bytes are read, one buffer a pass";

    line->Queue(Filled(1025, 0x33));  // 1024 + 1025 = 2049 queued now
    recv.ReadPort();
    EXPECT_EQ(line->Queued(), 0u);
}

TEST_F(ReceivePass, AcceptedFrameEndsListeningAndSignalsTheReply) {
    Step(kReply);
    Step(kQuiet);
    ASSERT_THAT(delivered, ElementsAre(kReply));
    EXPECT_FALSE(recv.FListenEvent.IsSet());
    EXPECT_TRUE(recv.FReplyEvent.IsSet());
}

TEST_F(ReceivePass, RefusedFrameLeavesBothEventsAndReadingGoesOn) {
    accept = false;
    Step(kReply);
    Step(kQuiet);
    EXPECT_TRUE(recv.FListenEvent.IsSet());
    EXPECT_FALSE(recv.FReplyEvent.IsSet());

    accept = true;
    Step(kOtherReply);
    Step(kQuiet);
    EXPECT_THAT(delivered, ElementsAre(kReply, kOtherReply));
    EXPECT_TRUE(recv.FReplyEvent.IsSet());
}

TEST_F(ReceivePass, NoPortOrAFailedQueryDoesNothing) {
    line->Queue(kReply);
    recv.FPortHandle = nullptr;
    recv.ReadPort();
    EXPECT_EQ(line->Queued(), kReply.size());

    recv.FPortHandle = &port;
    port.Close();  // queries fail from now on
    recv.ReadPort();
    recv.ReadPort();
    EXPECT_THAT(delivered, IsEmpty());
    EXPECT_TRUE(recv.FListenEvent.IsSet());
}

TEST_F(ReceivePass, BeginExchangeForgetsAHalfAssembledFrameAndAStaleSignal) {
    Step(Slice(kReply, 0, 12));
    recv.FReplyEvent.Set();
    recv.BeginExchange();
    EXPECT_FALSE(recv.FReplyEvent.IsSet());
    Step(kOtherReply);
    Step(kQuiet);
    EXPECT_THAT(delivered, ElementsAre(kOtherReply));
}

}  // namespace
