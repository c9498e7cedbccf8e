// The card watcher against the reader emulator's cards: which cards it reports and when, and
// how polling, stopping and destruction meet the hand-over to the GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AutoFindCard.h"
#include "CommObjClas.h"
#include "GuiCall.h"
#include "LinkFixture.h"
#include "ReaderEmulator.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr TCardSerial kCardA = 0x12345678;
constexpr TCardSerial kCardB = 0x0BADCAFE;
constexpr auto kEventually = 5s;  // generous: only a fault takes this long

// Plays the GUI thread: posted calls wait in a queue until the test body, which is the GUI
// thread of these tests, runs them.
class TestGuiLoop : public platform::GuiThread {
public:
    void Post(std::function<void()> Call) override {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(Call));
        changed_.notify_all();
    }

    // Any thread: makes a waiting PumpUntil look at its condition again.
    void Poke() {
        std::lock_guard guard(lock_);
        ++pokes_;
        changed_.notify_all();
    }

    // Runs posted calls until done() holds; false when the time-out passed first. done() is
    // looked at after every call and every Poke.
    bool PumpUntil(const std::function<bool()>& done, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        std::unique_lock lock(lock_);
        for (;;) {
            const auto pokesSeen = pokes_;
            lock.unlock();
            RunQueued();
            if (done()) return true;
            lock.lock();
            const bool woken = changed_.wait_until(
                lock, deadline, [&] { return !queue_.empty() || pokes_ != pokesSeen; });
            if (!woken) return false;
        }
    }

    // Runs posted calls for a fixed window (to show that nothing more happens).
    void PumpFor(Clock::duration window) {
        PumpUntil([] { return false; }, window);
    }

    // Waits for a call to be posted, without running it.
    bool WaitForPost(Clock::duration timeout) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    }

    // Runs the calls queued so far.
    void RunQueued() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard guard(lock_);
                if (queue_.empty()) return;
                call = std::move(queue_.front());
                queue_.pop_front();
            }
            call();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::uint64_t pokes_ = 0;
};

class CardWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        reader.SetResponder([this](const TByteString& payload) -> std::optional<TByteString> {
            if (payload.size() >= 2 && payload[0] == 0x30) ++cardQueries;
            gui.Poke();
            if (payload.size() >= 2 && payload[0] == 0x31 && failSerialReads > 0) {
                --failSerialReads;  // only this thread counts down
                return TByteString{0x0B, 0x00};
            }
            return std::nullopt;
        });
        ASSERT_TRUE(comm.Open(reader.SlavePath()));
        watcher = std::make_unique<TAutoFindCardThrd>(comm, gui);
        watcher->FOnCardFound = [this](TCardSerial serial) {
            EXPECT_EQ(std::this_thread::get_id(), guiThread) << "handler off the GUI thread";
            reports.push_back(serial);
            if (onReport) onReport(serial);
        };
    }

    void TearDown() override {
        WaitingForTheWatcher([this] { watcher.reset(); });
    }

    // Runs a call that waits for the watcher and must run any report on its way itself. Should
    // it wait for the GUI thread instead, the test fails and the GUI queue is run from another
    // thread to end the wait.
    void WaitingForTheWatcher(const std::function<void()>& call) {
        Watchdog dog(kEventually, "waited for a report meant to run inside the wait",
                     [this] { gui.RunQueued(); });
        call();
    }

    void StopFind() {
        WaitingForTheWatcher([this] { watcher->StopFind(); });
    }

    // Runs the GUI thread until `count` more polls have been made from now on, whatever they
    // reported. Seeing the start of the poll after them proves they are complete.
    bool PumpPolls(int count) {
        const int target = cardQueries + count + 1;
        return gui.PumpUntil([&] { return cardQueries >= target; }, kEventually);
    }

    bool PumpUntilReports(std::size_t count) {
        return gui.PumpUntil([&] { return reports.size() >= count; }, kEventually);
    }

    const std::thread::id guiThread = std::this_thread::get_id();
    TestGuiLoop gui;  // first: outlives the calls that the watcher posts
    ReaderEmulator reader;
    TCommClass comm;
    std::unique_ptr<TAutoFindCardThrd> watcher;
    std::atomic<int> cardQueries{0};            // requests 30 01 that reached the reader
    std::atomic<int> failSerialReads{0};        // the next so many requests 31 00 are refused
    std::vector<TCardSerial> reports;           // GUI thread only
    std::function<void(TCardSerial)> onReport;  // extra work inside the handler
};

// --- Which cards are reported --------------------------------------------------------------

enum class Act { Lay, Lift, Swap, Polls, StopStart, FailSerialReads };

struct Step {
    Act act;
    // The card for Lay/Swap, the number of polls for Polls, of serial reads for FailSerialReads.
    TCardSerial value = 0;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<TCardSerial> reports;
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class CardWatcherScenario : public CardWatcher, public ::testing::WithParamInterface<Scenario> {};

TEST_P(CardWatcherScenario, ReportsExactlyTheNewlyLaidCards) {
    watcher->StartFind();
    for (const Step& step : GetParam().steps) {
        switch (step.act) {
            case Act::Lay:
                reader.LayCard(EmulatedCard(step.value));
                break;
            case Act::Lift:
                reader.LiftCard();
                break;
            case Act::Swap:
                reader.SwapCard(EmulatedCard(step.value));
                break;
            case Act::Polls:
                ASSERT_TRUE(PumpPolls(static_cast<int>(step.value)));
                break;
            case Act::StopStart:
                StopFind();
                watcher->StartFind();
                break;
            case Act::FailSerialReads:
                failSerialReads = static_cast<int>(step.value);
                break;
        }
    }
    EXPECT_EQ(reports, GetParam().reports);
    EXPECT_EQ(failSerialReads, 0) << "a serial read meant to fail was never made";
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardWatcherScenario,
    ::testing::Values(
        Scenario{"LeftOnTheReaderOnce", {{Act::Lay, kCardA}, {Act::Polls, 4}}, {kCardA}},
        Scenario{"LiftedAndLaidAgainTwice",
                 {{Act::Lay, kCardA},
                  {Act::Polls, 2},
                  {Act::Lift},
                  {Act::Polls, 2},
                  {Act::Lay, kCardA},
                  {Act::Polls, 2}},
                 {kCardA, kCardA}},
        Scenario{"ReplacedBetweenPollsTheNewOne",
                 {{Act::Lay, kCardA}, {Act::Polls, 2}, {Act::Swap, kCardB}, {Act::Polls, 2}},
                 {kCardA, kCardB}},
        Scenario{"SerialZeroNever", {{Act::Lay, 0}, {Act::Polls, 3}}, {}},
        // A card reading 0 in between ends the memory of the card before it.
        Scenario{"ReplacedBySerialZeroAndBackAgain",
                 {{Act::Lay, kCardA},
                  {Act::Polls, 2},
                  {Act::Swap, 0},
                  {Act::Polls, 2},
                  {Act::Swap, kCardA},
                  {Act::Polls, 2}},
                 {kCardA, kCardA}},
        Scenario{"StoppedAndStartedWithTheSameCardNotAgain",
                 {{Act::Lay, kCardA}, {Act::Polls, 2}, {Act::StopStart}, {Act::Polls, 3}},
                 {kCardA}},
        // The card still lies there: a poll that cannot read its serial is no poll without it.
        Scenario{"SerialReadsFailingInBetweenNotAgain",
                 {{Act::Lay, kCardA}, {Act::Polls, 2}, {Act::FailSerialReads, 2}, {Act::Polls, 4}},
                 {kCardA}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(CardWatcher, CardWhoseHandlerRaisedIsReportedAgainByTheNextPoll) {
    int calls = 0;
    onReport = [&](TCardSerial) {
        if (++calls == 1) throw std::runtime_error("card job failed");
    };
    reader.LayCard(EmulatedCard(kCardA));
    watcher->StartFind();
    ASSERT_TRUE(PumpUntilReports(2));
    ASSERT_TRUE(PumpPolls(3));
    EXPECT_EQ(reports, (std::vector<TCardSerial>{kCardA, kCardA}));
}

TEST_F(CardWatcher, ReaderFallingSilentForgetsTheCardUntilItAnswersAgain) {
    comm.SetRetryCount(1);  // one time-out per unanswered command
    // Set while the watcher waits for the handler, so the unanswered request is the next
    // poll's card query.
    onReport = [&](TCardSerial) {
        if (reports.size() == 1) reader.IgnoreNext(1);
    };
    reader.LayCard(EmulatedCard(kCardA));
    watcher->StartFind();
    ASSERT_TRUE(PumpUntilReports(2));
    ASSERT_TRUE(PumpPolls(2));
    EXPECT_EQ(reports, (std::vector<TCardSerial>{kCardA, kCardA}));
}

TEST_F(CardWatcher, PollingWhileThePortIsClosedMakesNoExchangeAndResumesWhenItOpens) {
    reader.LayCard(EmulatedCard(kCardA));
    watcher->StartFind();
    ASSERT_TRUE(PumpUntilReports(1));
    StopFind();
    ASSERT_TRUE(comm.Close());
    reader.ClearRecord();
    watcher->StartFind();

    gui.PumpFor(350ms);
    EXPECT_TRUE(reader.Frames().empty()) << "exchange on a closed port";

    ASSERT_TRUE(comm.Open(reader.SlavePath()));
    ASSERT_TRUE(PumpPolls(3));
    EXPECT_EQ(reports, (std::vector<TCardSerial>{kCardA})) << "the card was forgotten";
}

TEST_F(CardWatcher, OpenCommOpensOnlyALinkThatIsNotOpen) {
    EXPECT_TRUE(watcher->OpenComm("/nonexistent/port")) << "an open link must stay in use";
    ASSERT_TRUE(comm.Close());
    EXPECT_FALSE(watcher->OpenComm("/nonexistent/port"));
    EXPECT_FALSE(comm.FOpened);
    EXPECT_TRUE(watcher->OpenComm(reader.SlavePath()));
    EXPECT_TRUE(comm.FOpened);

    // A lost link is still open to the program: the watcher leaves it for Close and Open.
    reader.Vanish();
    EXPECT_FALSE(comm.CheckReader());
    ASSERT_TRUE(comm.FOpened);
    ASSERT_FALSE(comm.HandleOpen());
    ReaderEmulator pluggedInElsewhere;
    EXPECT_TRUE(watcher->OpenComm(pluggedInElsewhere.SlavePath()));
    EXPECT_FALSE(comm.HandleOpen()) << "reopened the lost link";
}

// --- A poll ended by a command that raises ---------------------------------------------------

// A port double that tells each time the link finds it closed. A command asks right before it
// raises "未打开相应com口", so the test knows that a poll has ended in that exception.
class PortThatTellsWhenFoundClosed : public FakeSerialPort {
public:
    PortThatTellsWhenFoundClosed(std::shared_ptr<FakeLine> line, std::function<void()> foundClosed)
        : FakeSerialPort(std::move(line)), foundClosed_(std::move(foundClosed)) {}
    bool IsOpen() const override {
        const bool open = FakeSerialPort::IsOpen();
        if (!open) foundClosed_();
        return open;
    }

private:
    std::function<void()> foundClosed_;
};

// The watcher on a port double whose reader always sees card A. Every request is answered at
// once, so the driven clock never has to move.
class CardWatcherOnAPortDouble : public ::testing::Test {
protected:
    void SetUp() override {
        line->SetResponder([this](const TByteString& written, FakeLine& l) {
            const std::uint8_t command = written.size() > 17 ? written[17] : 0;
            if (command == 0x30) {
                l.Queue(ReplyFrameOf({0x0A, 0x00}));
                if (unplugAfterCardQuery.exchange(false)) l.FailWrites();
            } else if (command == 0x31) {
                l.Queue(ReplyFrameOf({0x36, 0x00, 0x78, 0x56, 0x34, 0x12}));
            } else {
                l.Queue(ReplyFrameOf({0x0A, 0x00}));
            }
        });
        ASSERT_TRUE(comm.Open("com1"));
        watcher = std::make_unique<TAutoFindCardThrd>(comm, gui);
        watcher->FOnCardFound = [this](TCardSerial serial) { reports.push_back(serial); };
    }
    void TearDown() override {
        Watchdog dog(kEventually, "the watcher did not end", [this] { gui.RunQueued(); });
        watcher.reset();
        line->FailWrites();  // the close signal of the link's destructor fails at once
    }

    bool PumpUntilReports(std::size_t count) {
        return gui.PumpUntil([&] { return reports.size() >= count; }, kEventually);
    }
    void FoundClosed() {
        ++foundClosed;
        gui.Poke();
    }

    TestGuiLoop gui;
    platform::DebugCapture trace;  // keeps the frame traces off the test output
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    platform::DrivenClock clock;
    std::atomic<int> foundClosed{0};
    TCommClass comm{std::make_unique<PortThatTellsWhenFoundClosed>(line, [this] { FoundClosed(); }),
                    clock};
    std::unique_ptr<TAutoFindCardThrd> watcher;
    std::atomic<bool> unplugAfterCardQuery{false};
    std::vector<TCardSerial> reports;  // GUI thread only
};

TEST_F(CardWatcherOnAPortDouble, PollEndedByARaisingCommandForgetsTheCard) {
    watcher->StartFind();
    ASSERT_TRUE(PumpUntilReports(1));

    // The adapter goes after a card query: that poll's serial read fails on the write, which
    // loses the link, and the next poll's card query raises.
    const int foundClosedBefore = foundClosed;
    unplugAfterCardQuery = true;
    ASSERT_TRUE(gui.PumpUntil([&] { return foundClosed > foundClosedBefore; }, kEventually))
        << "no command found the port closed";
    {
        Watchdog dog(kEventually, "StopFind did not return", [this] { gui.RunQueued(); });
        watcher->StopFind();
    }
    ASSERT_TRUE(comm.Close());
    line->FailWrites(false);
    ASSERT_TRUE(comm.Open("com1"));
    watcher->StartFind();

    ASSERT_TRUE(PumpUntilReports(2)) << "the card lying there all along was not reported again";
    EXPECT_EQ(reports, (std::vector<TCardSerial>{kCardA, kCardA}));
}

// --- Stopping and destruction against a report on its way -----------------------------------

enum class Waiter { StopFind, Destroy };
enum class Moment { HandOverPending, PollExchangeUnderWay };

struct StopCase {
    const char* name;
    Waiter waiter;
    Moment moment;
};

void PrintTo(const StopCase& stopCase, std::ostream* os) { *os << stopCase.name; }

class CardWatcherStop : public CardWatcher, public ::testing::WithParamInterface<StopCase> {};

// The GUI thread waits for the watcher while the watcher waits for the GUI thread to run its
// report: the waiting call runs the report itself, and the call queued for it later does
// nothing, even once the watcher is gone.
TEST_P(CardWatcherStop, RunsTheReportItselfAndNothingIsReportedAfterwards) {
    bool waiting = false;
    bool ranInsideTheWait = false;
    onReport = [&](TCardSerial) { ranInsideTheWait = waiting; };
    reader.LayCard(EmulatedCard(kCardA));
    if (GetParam().moment == Moment::PollExchangeUnderWay) reader.AnswerAfter(150ms);
    watcher->StartFind();
    if (GetParam().moment == Moment::HandOverPending) {
        ASSERT_TRUE(gui.WaitForPost(kEventually));
    } else {
        ASSERT_TRUE(reader.WaitForRequests(1, kEventually));
    }

    waiting = true;
    if (GetParam().waiter == Waiter::StopFind) {
        StopFind();
    } else {
        WaitingForTheWatcher([this] { watcher.reset(); });
    }
    waiting = false;
    EXPECT_EQ(reports, (std::vector<TCardSerial>{kCardA}));
    EXPECT_TRUE(ranInsideTheWait);

    const std::size_t requests = reader.Frames().size();
    gui.PumpFor(250ms);
    EXPECT_EQ(reports.size(), 1u) << "reported after the wait returned";
    EXPECT_EQ(reader.Frames().size(), requests) << "polled after the wait returned";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CardWatcherStop,
    ::testing::Values(
        StopCase{"StopFindWithHandOverPending", Waiter::StopFind, Moment::HandOverPending},
        StopCase{"StopFindDuringAPoll", Waiter::StopFind, Moment::PollExchangeUnderWay},
        StopCase{"DestroyWithHandOverPending", Waiter::Destroy, Moment::HandOverPending},
        StopCase{"DestroyDuringAPoll", Waiter::Destroy, Moment::PollExchangeUnderWay}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Every poll finds a new card, so a report is always close; StopFind comes at a different
// moment of the cycle each round.
TEST_F(CardWatcher, NothingIsReportedAfterStopFindReturns) {
    // Shared with the responder, which stays installed after the test body has returned.
    auto next = std::make_shared<std::atomic<TCardSerial>>(1);
    reader.SetResponder([this, next](const TByteString& payload) -> std::optional<TByteString> {
        gui.Poke();
        if (payload.size() >= 2 && payload[0] == 0x30) return TByteString{0x0A, 0x00};
        if (payload.size() >= 2 && payload[0] == 0x31) {
            const TCardSerial s = (*next)++;
            return TByteString{0x36, 0x00, static_cast<std::uint8_t>(s), 0, 0, 0};
        }
        return std::nullopt;
    });
    for (int round = 0; round < 5; ++round) {
        watcher->StartFind();
        const std::size_t before = reports.size();
        ASSERT_TRUE(PumpUntilReports(before + 1));
        gui.PumpFor(std::chrono::milliseconds(25 * round));
        StopFind();

        const std::size_t reported = reports.size();
        const std::size_t requests = reader.Frames().size();
        gui.PumpFor(150ms);
        EXPECT_EQ(reports.size(), reported) << "round " << round;
        EXPECT_EQ(reader.Frames().size(), requests) << "round " << round;
    }
}

}  // namespace
