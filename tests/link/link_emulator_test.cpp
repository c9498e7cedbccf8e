// The link end to end: the real serial layer on a pty, with the reader emulator at the far end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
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
    EXPECT_EQ(TracedWith(trace.Lines(), kRecvPrefix).size(), 1u) << "the close signal's reply came in";
    platform::SetPortNameOverrides({});
}

}  // namespace
