// The link end to end: the real serial layer on a pty, with the reader emulator at the far end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommObjClas.h"
#include "DebugOutput.h"
#include "LinkTestSupport.h"
#include "ReaderEmulator.h"
#include "SerialPort.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const TByteString kProbePayload{0x01, 0x00};
const TByteString kProbe = TCommClass::BuildFrame(kProbePayload, 0);
const TByteString kCloseSignal{0x38, 0x00};
const std::string kSendPrefix = "发送指令：";
const std::string kRecvPrefix = "接收指令：";

// "com5" denotes the emulator's pty for as long as the fixture lives.
class LinkOnEmulator : public ::testing::Test {
protected:
    LinkOnEmulator() { platform::SetPortNameOverrides({{"com5", emu.SlavePath()}}); }
    ~LinkOnEmulator() override {
        // So that a close signal on the way out is answered at once.
        emu.StaySilent(false);
        emu.AnswerAfter(0ms);
        platform::SetPortNameOverrides({});
    }

    std::size_t SendTraces() const { return TracedWith(trace.Lines(), kSendPrefix).size(); }

    platform::DebugCapture trace;
    ReaderEmulator emu;
    TCommClass link;
};

TEST_F(LinkOnEmulator, OpensAndGetsTheProbeAnswered) {
    ASSERT_TRUE(link.Open("com5"));
    EXPECT_TRUE(link.FOpened);
    EXPECT_TRUE(link.SendCommand(kProbe, 3));
    EXPECT_THAT(emu.Frames(), ElementsAre(kProbe));
    EXPECT_EQ(link.FRecvLen, 3);
    EXPECT_EQ(link.FRecvData[0], 0x0A);
    EXPECT_EQ(TracedWith(trace.Lines(), kRecvPrefix).size(), 1u);
}

TEST_F(LinkOnEmulator, SilentReaderGetsThreeAttemptsThenFalse) {
    ASSERT_TRUE(link.Open("com5"));
    emu.StaySilent();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.SendCommand(kProbe, 3));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(emu.Frames().size(), 3u);
    EXPECT_EQ(SendTraces(), 3u);
    EXPECT_FALSE(link.RecvThread().FListenEvent.IsSet());
    EXPECT_TRUE(link.HandleOpen());
}

TEST_F(LinkOnEmulator, SecondAttemptAnswered) {
    ASSERT_TRUE(link.Open("com5"));
    emu.IgnoreNext(1);
    EXPECT_TRUE(link.SendCommand(kProbe, 3));
    EXPECT_EQ(emu.Frames().size(), 2u);
    EXPECT_EQ(SendTraces(), 2u);
}

// A slow reader well inside the attempt's 2 s; the boundary itself is checked on a driven clock,
// so a busy machine gets a full second of slack here.
TEST_F(LinkOnEmulator, ReplyAfterOneSecondCountsForTheFirstAttempt) {
    ASSERT_TRUE(link.Open("com5"));
    emu.AnswerAfter(1000ms);
    EXPECT_TRUE(link.SendCommand(kProbe, 3));
    EXPECT_EQ(emu.Frames().size(), 1u);
    EXPECT_EQ(SendTraces(), 1u);
}

TEST_F(LinkOnEmulator, ReplyInPiecesWithQuietGapsIsAssembled) {
    ASSERT_TRUE(link.Open("com5"));
    emu.AnswerInPieces(4, 15ms);  // each gap spans many receive passes
    EXPECT_TRUE(link.SendCommand(kProbe, 3));
    EXPECT_EQ(emu.Frames().size(), 1u);
    EXPECT_EQ(link.FRecvData[0], 0x0A);
}

TEST_F(LinkOnEmulator, CorruptedCrcIsRefusedAndTheRetryAnswered) {
    ASSERT_TRUE(link.Open("com5"));
    emu.CorruptCrcOfNext(1);
    EXPECT_TRUE(link.SendCommand(kProbe, 3));
    EXPECT_EQ(emu.Frames().size(), 2u);
    EXPECT_EQ(TracedWith(trace.Lines(), kRecvPrefix).size(), 1u) << "only the good reply is traced";
    EXPECT_EQ(link.FRecvData[0], 0x0A);
    EXPECT_EQ(link.FRecvData[3], 0xFF) << "the refused reply left its fill behind the payload";
}

TEST_F(LinkOnEmulator, UnpluggedPortLosesTheLinkUntilCloseAndOpen) {
    ASSERT_TRUE(link.Open("com5"));
    emu.Vanish();
    EXPECT_FALSE(link.SendCommand(kProbe, 3));
    EXPECT_FALSE(link.HandleOpen());
    EXPECT_TRUE(link.FOpened);
    EXPECT_EQ(SendTraces(), 1u);

    try {
        link.SendCommand(kProbe, 3);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "未打开相应com口");
    }
    EXPECT_EQ(SendTraces(), 1u) << "nothing more was sent";

    EXPECT_TRUE(link.Close());
    EXPECT_FALSE(link.FOpened);
    EXPECT_EQ(SendTraces(), 1u);

    ReaderEmulator pluggedBackIn;
    platform::SetPortNameOverrides({{"com5", pluggedBackIn.SlavePath()}});
    ASSERT_TRUE(link.Open("com5"));
    EXPECT_TRUE(link.SendCommand(kProbe, 3));
    EXPECT_THAT(pluggedBackIn.Frames(), ElementsAre(kProbe));
    EXPECT_TRUE(link.Close());
}

TEST_F(LinkOnEmulator, CloseOnAClosedLinkSendsNothing) {
    EXPECT_TRUE(link.Close());
    EXPECT_FALSE(emu.WaitForRequests(1, 50ms));
    EXPECT_THAT(trace.Lines(), IsEmpty());
}

TEST_F(LinkOnEmulator, PortHeldByTheLinkIsRefusedToASecondLink) {
    ASSERT_TRUE(link.Open("com5"));
    TCommClass other;
    EXPECT_FALSE(other.Open("com5"));
    EXPECT_FALSE(other.FOpened);
}

// Each reply names its request's command byte at payload byte 6, and any reply that reaches the
// wrong one of these commands fails it.
std::optional<TByteString> TaggedReply(const TByteString& request) {
    if (request.size() < 2) return std::nullopt;
    switch (request[0]) {
        case 0x01:
            return TByteString{0x5A, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x01};
        case 0x30:
            return TByteString{0x0A, 0x00, 0x30, 0x00, 0x00, 0x00, 0x30};
        case 0x31:
            return TByteString{0x36, 0x00, 0x78, 0x56, 0x34, 0x12, 0x31};
        case 0x32:
            return TByteString{0x0A, 0x00, 0x32, 0x00, 0x00, 0x00, 0x32};
        default:
            return std::nullopt;
    }
}

// One thread polls as the card watcher does while another, standing for the GUI thread, probes
// and authenticates on the same link. The reader answers late and in pieces, so an exchange
// started before the one under way had its reply would show on the line and in the results.
TEST_F(LinkOnEmulator, TwoThreadsTakeTurnsOnTheLine) {
    ASSERT_TRUE(link.Open("com5"));
    link.SetRetryCount(1);  // a broken turn costs one time-out, not three
    emu.SetResponder(TaggedReply);
    emu.AnswerAfter(5ms);
    emu.AnswerInPieces(3, 3ms);
    trace.Clear();

    constexpr int kRounds = 10;
    std::atomic<int> watcherWrong{0};
    std::thread watcher([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!link.CardPresent()) ++watcherWrong;
            TCardSerial serial = 0;
            if (!link.ReadCardSerial(serial) || serial != 0x12345678) ++watcherWrong;
        }
    });
    int guiWrong = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (!link.CheckReader()) ++guiWrong;
        link.FSector = 15;
        link.FKey = TByteString(6, 0xFF);
        link.FNeedAuth = true;
        if (!link.AuthSector()) ++guiWrong;
    }
    watcher.join();
    EXPECT_EQ(watcherWrong, 0) << "a poll got a reply that was not its own";
    EXPECT_EQ(guiWrong, 0) << "a command got a reply that was not its own";

    // Every request reached the reader whole, as one of the frames sent.
    const std::vector<TByteString> requests = {
        kProbe, TCommClass::BuildFrame({0x30, 0x01}, 0), TCommClass::BuildFrame({0x31, 0x00}, 0),
        TCommClass::BuildFrame({0x32, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0)};
    const std::vector<TByteString> frames = emu.Frames();
    EXPECT_EQ(frames.size(), 4u * kRounds);
    for (const auto& f : frames)
        EXPECT_NE(std::find(requests.begin(), requests.end(), f), requests.end())
            << "a request the link never built";

    // Strict turns on the line: each request is traced, and then written, only after the reply
    // to the request before it was accepted (traced just before it is handed over), and each
    // reply answers the request just before it.
    std::vector<std::string> turns;
    for (const auto& l : trace.Lines())
        if (l.rfind(kSendPrefix, 0) == 0 || l.rfind(kRecvPrefix, 0) == 0) turns.push_back(l);
    EXPECT_EQ(turns.size(), 8u * kRounds);
    for (std::size_t i = 0; i + 1 < turns.size(); i += 2) {
        ASSERT_EQ(turns[i].rfind(kSendPrefix, 0), 0u)
            << "a second reply to one request, line " << i << ": " << turns[i];
        ASSERT_EQ(turns[i + 1].rfind(kRecvPrefix, 0), 0u)
            << "a request written before the reply to the one before it, line " << i + 1 << ": "
            << turns[i + 1];
        // Dump form: byte k at 3k; the command byte is frame byte 17, its tag payload byte 6.
        const std::string command = turns[i].substr(kSendPrefix.size() + 3 * 17, 2);
        const std::string tag = turns[i + 1].substr(kRecvPrefix.size() + 3 * 6, 2);
        EXPECT_EQ(command, tag) << "a reply to another request, line " << i + 1;
    }
}

std::size_t ThreadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST(LinkDestroy, OpenLinkSendsTheCloseSignalAndEndsItsReceiveThread) {
    platform::DebugCapture trace;
    ReaderEmulator emu;
    platform::SetPortNameOverrides({{"com5", emu.SlavePath()}});
    const std::size_t before = ThreadsOfThisProcess();
    {
        TCommClass link;
        EXPECT_EQ(ThreadsOfThisProcess(), before + 1) << "the receive thread";
        ASSERT_TRUE(link.Open("com5"));
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before) << "joined before the destructor returned";
    EXPECT_THAT(emu.Payloads(), ElementsAre(kCloseSignal));
    EXPECT_EQ(TracedWith(trace.Lines(), kRecvPrefix).size(), 1u)
        << "the close signal's reply came in";
    platform::SetPortNameOverrides({});
}

}  // namespace
