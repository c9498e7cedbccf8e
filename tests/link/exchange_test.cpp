// The link object on a serial port double: states, the exchange with its time-out and retries,
// the send trace, and how replies meant for earlier exchanges are kept out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CommObjClas.h"
#include "DebugOutput.h"
#include "LinkFixture.h"
#include "LinkTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A request frame built from the two-byte payload 01 00 with code 0; the tests use it wherever the
// content of the command does not matter.
const TByteString kProbe = TCommClass::BuildFrame({0x01, 0x00}, 0);
// Close and the destructor of an open link are expected to write exactly this frame, and nothing
// else.
const TByteString kCloseSignal = TCommClass::BuildFrame({0x38, 0x00}, 0);

// The value handed to SetRetryCount, and the count that FRetryCount must hold afterwards.
struct RetryCase {
    int given;
    int kept;
};

// Lets gtest print a case as "given -> kept" in failure messages instead of a raw byte dump.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.given << " -> " << c.kept; }

class SetRetryCount : public LinkOnFakePort, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SetRetryCount, NeverBelowOne) {
    link.SetRetryCount(GetParam().given);
    EXPECT_EQ(link.FRetryCount, GetParam().kept);
}

// Zero and -5 are both raised to 1, while 1 and 7 are kept as they are.
INSTANTIATE_TEST_SUITE_P(Counts, SetRetryCount,
                         ::testing::Values(RetryCase{0, 1}, RetryCase{-5, 1}, RetryCase{1, 1},
                                           RetryCase{7, 7}));

// A new link is closed, with three attempts, sector 0, an empty key and no authentication needed.
TEST_F(LinkOnFakePort, StartsClosedWithThreeAttempts) {
    EXPECT_FALSE(link.FOpened);
    EXPECT_FALSE(link.HandleOpen());
    EXPECT_EQ(link.FRetryCount, 3);
    EXPECT_EQ(link.FSector, 0);
    EXPECT_THAT(link.FKey, IsEmpty());
    EXPECT_FALSE(link.FNeedAuth);
}

// With zero or negative attempts, SendCommand returns false even on a closed link, so the attempt
// count is checked before the open state. Compare the next test, where 3 attempts on a closed link
// throw.
TEST_F(LinkOnFakePort, NoAttemptsLeftSendsNothingAndLooksAtNoPort) {
    EXPECT_FALSE(link.SendCommand(kProbe, 0)) << "closed link, no attempts: no exception";
    ASSERT_TRUE(link.Open("com1"));
    EXPECT_FALSE(link.SendCommand(kProbe, 0));
    EXPECT_FALSE(link.SendCommand(kProbe, -1));
    EXPECT_EQ(line->WriteCalls(), 0);
    EXPECT_THAT(trace.Lines(), IsEmpty());
    EXPECT_FALSE(link.RecvThread().FListenEvent.IsSet());
}

// The open check comes before any trace or write, so a closed link leaves both the port and the
// trace untouched.
TEST_F(LinkOnFakePort, CommandOnANeverOpenedLinkThrowsBeforeTracing) {
    try {
        link.SendCommand(kProbe, 3);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "未打开相应com口");
    }
    EXPECT_THROW(link.SendCtrl00(), ECommError);
    EXPECT_EQ(line->WriteCalls(), 0);
    EXPECT_THAT(trace.Lines(), IsEmpty());
}

// Open keeps the case of the name it is given. A second Open on an open link returns true without
// opening the port again, so only one name is recorded.
TEST_F(LinkOnFakePort, OpenPassesTheNameUnchangedAndAnOpenLinkStaysAsItIs) {
    ASSERT_TRUE(link.Open("COM3"));
    EXPECT_TRUE(link.FOpened);
    EXPECT_TRUE(link.HandleOpen());
    EXPECT_TRUE(link.Open("com9"));
    EXPECT_THAT(line->OpenedNames(), ElementsAre("COM3"));
}

TEST_F(LinkOnFakePort, PortThatCannotBeOpenedLeavesTheLinkClosed) {
    line->FailOpen();
    EXPECT_FALSE(link.Open("com1"));
    EXPECT_FALSE(link.HandleOpen());
    EXPECT_FALSE(link.FOpened);
}

// When the settings are refused, the port is closed again, so the next Open opens it anew and
// Opens() counts 2.
TEST_F(LinkOnFakePort, RefusedSettingsCloseThePortAndTheNextOpenTriesAgain) {
    line->RefuseSettings();
    EXPECT_FALSE(link.Open("com1"));
    EXPECT_FALSE(link.HandleOpen());
    EXPECT_FALSE(link.FOpened);
    line->RefuseSettings(false);
    EXPECT_TRUE(link.Open("com1"));
    EXPECT_EQ(line->Opens(), 2);
}

// The reply payload 0A 00 00 lands at the start of FRecvData with FRecvLen 3. The listen event is
// cleared once the exchange ends.
TEST_F(LinkOnFakePort, AnsweredExchangeTracesOnceAndHandsOverThePayload) {
    AnswerEveryWrite({0x0A, 0x00, 0x00});
    ASSERT_TRUE(link.Open("com1"));
    EXPECT_TRUE(WithoutTimeout([&] { return link.SendCommand(kProbe, 3); }));
    EXPECT_THAT(line->Writes(), ElementsAre(kProbe));
    // This is kProbe in DumpBytes form, 22 bytes long. It holds FF, nine A5, the length byte 08
    // (payload 2 + 6) and its complement F7, the code 00 00, FF FF, the payload 01 00, the CRC 1C
    // 0F and the closing FF.
    EXPECT_THAT(SendTraces(), ElementsAre("FF,A5,A5,A5,A5,A5,A5,A5,A5,A5,00,08,F7,00,00,FF,FF,01,"
                                          "00,1C,0F,FF"));
    EXPECT_EQ(link.FRecvLen, 3);
    EXPECT_THAT(TByteString(link.FRecvData.begin(), link.FRecvData.begin() + 3),
                ElementsAre(0x0A, 0x00, 0x00));
    EXPECT_FALSE(link.RecvThread().FListenEvent.IsSet());
}

// The fake clock only moves when the test advances it, so the number of clock reads shows how far
// the exchange loop has got.
TEST_F(LinkOnFakePort, AttemptTimesOutAfter2001msNotAt2000) {
    ASSERT_TRUE(link.Open("com1"));
    Pending exchange(clock, [&] { return link.SendCommand(kProbe, 2); });

    ASSERT_TRUE(line->WaitForWrites(1, 5s));
    // Two reads after the write: the start time and one check, both at 0 ms.
    ASSERT_TRUE(clock.WaitForReads(2, 5s));
    clock.Advance(2000ms);
    // Waiting for three more reads makes sure the loop has seen exactly 2000 ms several times
    // before the test asserts that no retry has happened.
    ASSERT_TRUE(clock.WaitForReads(clock.Reads() + 3, 5s));  // checks at exactly 2000 ms
    EXPECT_EQ(line->WriteCalls(), 1) << "timed out at 2000 ms";

    clock.Advance(1ms);
    ASSERT_TRUE(line->WaitForWrites(2, 5s));
    EXPECT_TRUE(link.RecvThread().FListenEvent.IsSet()) << "stays set between attempts";
    // The second attempt must take its own start time before the clock moves on, so its 2001 ms is
    // counted from that start.
    ASSERT_TRUE(clock.WaitForReads(clock.Reads() + 2, 5s));  // the second attempt's start
    clock.Advance(2001ms);
    ASSERT_TRUE(exchange.Ended(5s));
    EXPECT_FALSE(exchange.Result());
    EXPECT_EQ(line->WriteCalls(), 2);
    EXPECT_EQ(SendTraces().size(), 2u);
    EXPECT_FALSE(link.RecvThread().FListenEvent.IsSet());
    // A time-out leaves the link usable, unlike the failed write in the next test.
    EXPECT_TRUE(link.HandleOpen());
}

// A failed write ends the exchange at once. HandleOpen becomes false while FOpened stays true, so
// later commands throw until Close and Open run.
TEST_F(LinkOnFakePort, FailedWriteLosesTheLinkUntilCloseAndOpen) {
    ASSERT_TRUE(link.Open("com1"));
    line->FailWrites();
    EXPECT_FALSE(link.SendCommand(kProbe, 3));
    EXPECT_EQ(line->WriteCalls(), 1) << "no further attempt after a failed write";
    EXPECT_FALSE(link.HandleOpen());
    EXPECT_TRUE(link.FOpened);
    EXPECT_FALSE(link.RecvThread().FListenEvent.IsSet());

    EXPECT_THROW(link.SendCommand(kProbe, 3), ECommError);
    EXPECT_EQ(line->WriteCalls(), 1);

    // Close still returns true and clears FOpened, but it writes nothing, because the port is
    // already gone.
    EXPECT_TRUE(link.Close());
    EXPECT_FALSE(link.FOpened);
    EXPECT_EQ(line->WriteCalls(), 1) << "a lost link has no port to send the close signal on";

    line->FailWrites(false);
    EXPECT_TRUE(link.Open("com1"));
    EXPECT_EQ(line->Opens(), 2);
    EXPECT_TRUE(link.HandleOpen());
}

// WithoutTimeout is used because Close sends a frame that gets answered here. The close signal is
// traced like any other command before the port shuts.
TEST_F(LinkOnFakePort, CloseSendsTheCloseSignalThenClosesThePort) {
    AnswerEveryWrite({0x0A, 0x00});
    ASSERT_TRUE(link.Open("com1"));
    EXPECT_TRUE(WithoutTimeout([&] { return link.Close(); }));
    EXPECT_THAT(line->Writes(), ElementsAre(kCloseSignal));
    EXPECT_THAT(SendTraces(), ElementsAre(DumpBytes(kCloseSignal.data(), kCloseSignal.size())));
    EXPECT_FALSE(link.HandleOpen());
    EXPECT_FALSE(link.FOpened);
}

TEST_F(LinkOnFakePort, CloseOnAClosedLinkSendsNothing) {
    EXPECT_TRUE(link.Close());
    EXPECT_FALSE(link.FOpened);
    EXPECT_EQ(line->WriteCalls(), 0);
    EXPECT_THAT(trace.Lines(), IsEmpty());
}

// The range {19, 6} hides bytes 19 to 24 of the 28-byte frame. Here the payload sits at bytes 17
// to 24, so 11 22 33 44 55 66 are left out of the trace, while the first 19 bytes and the CRC and
// terminator are kept.
TEST_F(LinkOnFakePort, HiddenBytesAreLeftOutOfTheTraceButNotOffTheWire) {
    AnswerEveryWrite({0x0A, 0x00});
    ASSERT_TRUE(link.Open("com1"));
    const TByteString frame =
        TCommClass::BuildFrame(HexBytes("32 3C 11 22 33 44 55 66"), 0);  // 28 bytes
    EXPECT_TRUE(WithoutTimeout([&] { return link.SendCommand(frame, 1, {19, 6}); }));
    EXPECT_THAT(line->Writes(), ElementsAre(frame));
    TByteString shown(frame.begin(), frame.begin() + 19);
    shown.insert(shown.end(), frame.begin() + 25, frame.end());
    EXPECT_THAT(SendTraces(), ElementsAre(DumpBytes(shown.data(), shown.size())));
}

// Bytes that sat in the receive queue before a command began: a complete reply of an earlier
// exchange, line noise, half a frame. None of them may count for, or spoil, the new reply.
struct StaleCase {
    const char* name;
    TByteString stale;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleBytes : public LinkOnFakePort, public ::testing::WithParamInterface<StaleCase> {};

// The stale bytes are queued before the command starts. One write and a 2-byte reply starting with
// 0A show that they neither caused a retry nor mixed into the reply.
TEST_P(StaleBytes, AreDiscardedBeforeTheFirstWrite) {
    ASSERT_TRUE(link.Open("com1"));
    line->Queue(GetParam().stale);
    AnswerEveryWrite({0x0A, 0x00});
    EXPECT_TRUE(WithoutTimeout([&] { return link.SendCommand(kProbe, 3); }));
    EXPECT_EQ(line->WriteCalls(), 1);
    EXPECT_EQ(link.FRecvLen, 2);
    EXPECT_EQ(link.FRecvData[0], 0x0A);
}

// The leftovers are a full reply from another exchange, three stray bytes, and the first 12 bytes
// of a reply frame.
INSTANTIATE_TEST_SUITE_P(
    Leftovers, StaleBytes,
    ::testing::Values(StaleCase{"earlierReply", ReplyFrameOf(HexBytes("36 00 78 56 34 12"))},
                      StaleCase{"lineNoise", HexBytes("12 34 56")},
                      StaleCase{"halfAFrame", Slice(ReplyFrameOf({0x0B, 0x00}), 0, 12)}),
    [](const auto& info) { return std::string(info.param.name); });

// The first command's responder queues only 12 bytes of a reply. WaitUntilDrained makes sure those
// bytes were already read, not just queued, before the time-out. That is what sets this apart from
// the halfAFrame case above.
TEST_F(LinkOnFakePort, HalfAReplyOfATimedOutCommandDoesNotJoinTheNextReply) {
    ASSERT_TRUE(link.Open("com1"));
    line->SetResponder([](const TByteString&, FakeLine& l) {
        l.Queue(Slice(ReplyFrameOf({0x0B, 0x00}), 0, 12));
    });
    Pending first(clock, [&] { return link.SendCommand(kProbe, 1); });
    ASSERT_TRUE(line->WaitForWrites(1, 5s));
    ASSERT_TRUE(line->WaitUntilDrained(5s)) << "the half reply was never read";
    ASSERT_TRUE(clock.WaitForReads(2, 5s));  // the attempt's start time is taken
    clock.Advance(2001ms);
    ASSERT_TRUE(first.Ended(5s));
    EXPECT_FALSE(first.Result());

    AnswerEveryWrite({0x0A, 0x00});
    EXPECT_TRUE(WithoutTimeout([&] { return link.SendCommand(kProbe, 1); }));
    EXPECT_EQ(link.FRecvData[0], 0x0A);
}

// This test uses the real SteadyClock, because the object is destroyed at the end of the inner
// block and no test code is left to advance a fake clock.
TEST(TCommClassDestroy, OpenLinkSendsTheCloseSignalOnTheWayOut) {
    auto line = std::make_shared<FakeLine>();
    line->SetResponder([](const TByteString&, FakeLine& l) {
        l.Queue(ReplyFrameOf({0x0A, 0x00}));
    });
    platform::DebugCapture trace;
    {
        TCommClass link(std::make_unique<FakeSerialPort>(line), platform::SteadyClock());
        ASSERT_TRUE(link.Open("com1"));
    }
    EXPECT_THAT(line->Writes(), ElementsAre(kCloseSignal));
    // rfind with position 0 checks for a prefix. The last trace line being the received 0A 00
    // shows the reply was handled during destruction.
    EXPECT_EQ(trace.Lines().back().rfind("接收指令：0A,00,", 0), 0u) << "its reply was received";
}

}  // namespace
