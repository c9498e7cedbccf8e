// Soak of the real main window against the emulated reader: card after card laid and lifted,
// with faults drawn at random from a seed (silence, bad CRCs, dribbled replies, garbage, a card
// lifted or swapped at any command, a refused write, the reader unplugged and plugged back
// with the operator reopening the port). Whatever happens, the window must never hang, every
// card must end in one of the job's outcomes, no sector may be left that neither the factory
// key nor its package key opens, no package key may show in a trace or a message, and memory
// must stay flat.
//
// BRINDLE_SOAK_CARDS sets the number of cards (default 60, 20 under a sanitizer; 1000 for the
// full soak), BRINDLE_SOAK_SEED the seed (printed, so that a failure can be replayed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DebugOutput.h"
#include "MainWindowFixture.h"

namespace mainwin_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

long RssKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The key bytes in every form a trace or a text could carry them: raw, and in the frame dump
// form ("AB,CD,...", and without the commas).
std::vector<std::string> KeyForms(const CardKey& key) {
    const std::string raw(key.begin(), key.end()), dump = DumpBytes(key.data(), key.size());
    std::string plain = dump;
    std::erase(plain, ',');
    return {raw, dump, plain};
}

// A debug sink that checks every line as it comes and keeps none, so that a long soak does
// not grow with its own record.
class KeyWatchSink : public platform::DebugSink {
public:
    explicit KeyWatchSink(std::vector<std::string> forms)
        : forms_(std::move(forms)), previous_(platform::SetDebugSink(this)) {}
    ~KeyWatchSink() override { platform::SetDebugSink(previous_); }
    void Write(std::string_view text) override {
        ++lines_;
        for (const auto& f : forms_)
            if (text.find(f) != std::string_view::npos) ++leaks_;
    }
    long Lines() const { return lines_; }
    long Leaks() const { return leaks_; }

private:
    std::vector<std::string> forms_;
    platform::DebugSink* previous_;
    // Written by whichever thread traces, read by the test while the link may still trace.
    std::atomic<long> lines_{0};
    std::atomic<long> leaks_{0};
};

enum class Fault {
    None,
    Silent,
    BadCrc,
    Pieces,
    Garbage,
    LiftAt,
    SwapAt,
    SwapBeforeJob,
    WriteFails,
    Vanish,
    PreparedAgain,
};

const char* Name(Fault f) {
    switch (f) {
        case Fault::None:
            return "none";
        case Fault::Silent:
            return "silent reply";
        case Fault::BadCrc:
            return "corrupted CRC";
        case Fault::Pieces:
            return "reply in pieces";
        case Fault::Garbage:
            return "garbage before reply";
        case Fault::LiftAt:
            return "card lifted at a command";
        case Fault::SwapAt:
            return "card swapped at a command";
        case Fault::SwapBeforeJob:
            return "card swapped before the job";
        case Fault::WriteFails:
            return "write fails";
        case Fault::Vanish:
            return "reader vanishes";
        case Fault::PreparedAgain:
            return "prepared card laid again";
    }
    return "?";
}

class Soak : public MainWindowTest {
protected:
    // The reader now behind com1: the fixture's first, or one plugged in after a vanish.
    ReaderEmulator& Live() { return spare_ ? *spare_ : reader; }

    // Replaces the vanished reader with a fresh one behind com1, and the operator closes and
    // reopens the port and starts again. The card stays as it was.
    void Replug(const std::optional<EmulatedCard>& card) {
        auto next = std::make_unique<ReaderEmulator>();
        PointCom1At(*next);
        form->btnStopComm->click();
        spare_ = std::move(next);
        ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening);
        ASSERT_TRUE(form->Comm().HandleOpen()) << "the new reader was not found";
        form->btnStartInit->click();
        ASSERT_EQ(form->btnStartInit->Tag, 1);
        // The watcher still remembers the card it last reported; the empty new reader makes it
        // forget, so that the card counts as newly laid.
        ASSERT_TRUE(AwaitEmptyReaderSeen(Live(), 0)) << "no polling after reopening";
        if (card) Live().LayCard(*card);
    }

    // Lifts the card and serves the window until the watcher has seen the reader empty, so
    // that the next card counts as newly laid, even one with the serial of the last.
    void LiftAndSettle() {
        Live().LiftCard();
        Live().ClearRecord();
        ASSERT_TRUE(AwaitEmptyReaderSeen(Live(), 0)) << "the watcher stopped polling";
        Live().ClearRecord();
    }

    // Card polls in the live reader's record from entry `from` on.
    int PollsSince(std::size_t from) {
        const auto payloads = Live().Payloads();
        int n = 0;
        for (std::size_t k = from; k < payloads.size(); ++k)
            n += payloads[k] == TByteString{0x30, 0x01};
        return n;
    }

    bool SentStarting(const TByteString& prefix) {
        return ReceivedStarting(Live().Payloads(), prefix);
    }
    bool Sent(const TByteString& payload) { return Received(Live().Payloads(), payload); }

    // Every package sector of the build opens with the factory key or with its own package key.
    void ExpectEverySectorOpens(const EmulatedCard& card, const std::string& when) {
        for (int sector : keys->Sectors()) {
            const bool factory = card.KeyAOpens(sector, kFactoryKey);
            const bool own = card.KeyAOpens(sector, keys->Of(sector));
            EXPECT_TRUE(factory || own) << "sector " << sector << " locked away, " << when;
        }
    }

    std::unique_ptr<ReaderEmulator> spare_;
};

TEST_F(Soak, CardsWithFaultsAllEndInAnOutcomeAndNoSectorIsLost) {
    const int cards = EnvInt("BRINDLE_SOAK_CARDS", kSanitized ? 20 : 60);
    const unsigned seed = static_cast<unsigned>(EnvInt("BRINDLE_SOAK_SEED", 20261215));
    std::printf("soak: %d cards, seed %u\n", cards, seed);
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    Create(Build14_15());
    ASSERT_FALSE(keys->Sectors().empty());
    std::vector<std::string> forms;
    for (int s : keys->Sectors())
        for (auto& f : KeyForms(keys->Of(s))) forms.push_back(f);
    KeyWatchSink traces(forms);
    OpenPort();
    form->btnStartInit->click();
    ASSERT_EQ(form->btnStartInit->Tag, 1);

    // Weights: the two faults that cost a 2 s reply time-out each are rare.
    const std::vector<std::pair<Fault, int>> weights = {
        {Fault::None, 6},   {Fault::Silent, 1},        {Fault::BadCrc, 1},
        {Fault::Pieces, 3}, {Fault::Garbage, 3},       {Fault::LiftAt, 4},
        {Fault::SwapAt, 2}, {Fault::SwapBeforeJob, 1}, {Fault::WriteFails, 2},
        {Fault::Vanish, 1}, {Fault::PreparedAgain, 3},
    };
    int total = 0;
    for (const auto& [f, w] : weights) total += w;
    const auto draw = [&] {
        int r = pick(total);
        for (const auto& [f, w] : weights)
            if ((r -= w) < 0) return f;
        return Fault::None;
    };
    const std::uint8_t commands[] = {0x30, 0x31, 0x32, 0x34, 0x38};

    std::map<std::string, int> outcomes;
    std::map<std::string, int> faults;
    std::optional<EmulatedCard> lastPrepared;
    long rssAtStart = 0;
    for (int i = 0; i < cards; ++i) {
        if (i == std::min(cards - 1, 10)) rssAtStart = RssKiB();
        // Every kind of fault comes once first, so that even a short run meets them all.
        const Fault fault = i < static_cast<int>(weights.size()) ? weights[i].first : draw();
        ++faults[Name(fault)];
        ReaderEmulator& r = Live();
        const std::size_t shownBefore = dialogs.Shown().size();
        EmulatedCard card(0x20000000u + static_cast<TCardSerial>(i));
        EmulatedCard other(0x30000000u + static_cast<TCardSerial>(i));
        const bool again = fault == Fault::PreparedAgain && lastPrepared;
        if (again) card = *lastPrepared;

        // A cue counts requests of its command from now on, so it must fire within this card:
        // every command of a new card's job comes at least twice, except the serial read,
        // which comes again only while the card stays on the reader.
        const std::uint8_t command = commands[pick(5)];
        const int nth = command == 0x31 ? 1 : 1 + pick(2);
        switch (fault) {
            case Fault::Silent:
                r.IgnoreNext(1 + pick(2));
                break;
            case Fault::BadCrc:
                r.CorruptCrcOfNext(1);
                break;
            case Fault::Pieces:
                r.AnswerInPieces(2 + pick(4), std::chrono::milliseconds(pick(3)));
                break;
            case Fault::Garbage:
                r.SendBeforeNextReply({0x00, 0xFF, 0xA5, 0x13, 0x37});
                break;
            case Fault::LiftAt:
                r.LiftCardOn(command, nth);
                break;
            case Fault::SwapAt:
                r.SwapCardOn(command, other, nth);
                break;
            case Fault::WriteFails:
                r.FailNextWrite(1);
                break;
            default:
                break;
        }
        r.LayCard(card);
        if (fault == Fault::SwapBeforeJob) {
            EXPECT_TRUE(Await(
                [&] {
                    return Sent({0x31, 0x00});
                },
                2000ms))
                << "card " << i << ": no serial read to swap the card after";
            r.SwapCard(other);
        }
        bool vanished = false;
        if (fault == Fault::Vanish) {
            // Somewhere in the poll or the job.
            const TByteString at = pick(2) ? TByteString{0x30, 0x01} : TByteString{0x32};
            EXPECT_TRUE(Await(
                [&] {
                    return SentStarting(at) || Sent({0x38, 0x03});
                },
                2000ms))
                << "card " << i << ": the reader vanished after the card was done with";
            r.Vanish();
            vanished = true;
        }

        // The outcome: the signals, a message, or (a card gone before the poll read it, or the
        // reader gone) nothing reported at all.
        // A card taken away before the watcher read it is never reported: that is settled once
        // two more polls have found the reader empty.
        std::optional<std::size_t> goneAt;
        bool ended = false;
        Await(
            [&] {
                if (Sent({0x38, 0x03}) || dialogs.Shown().size() > shownBefore) return ended = true;
                if (!goneAt && !r.CardOnReader()) goneAt = r.Payloads().size();
                return goneAt && PollsSince(*goneAt) >= 2;
            },
            vanished ? 1500ms : 15000ms);
        std::string outcome;
        if (dialogs.Shown().size() > shownBefore) {
            outcome = dialogs.Shown().back().text.toStdString();
            EXPECT_EQ(dialogs.Shown().size(), shownBefore + 1) << "one message per card";
        } else if (ended) {
            outcome = "prepared (signals)";
        } else {
            outcome = vanished ? "reader lost" : "not reported";
        }
        ++outcomes[outcome];
        if (std::getenv("BRINDLE_SOAK_VERBOSE"))
            std::printf("card %d: %s -> %s\n", i, Name(fault), outcome.c_str());
        const bool lifted =
            fault == Fault::LiftAt || fault == Fault::SwapAt || fault == Fault::SwapBeforeJob;
        if (outcome == "not reported") {
            EXPECT_TRUE(lifted) << "card " << i << " (" << Name(fault) << ") had no outcome";
        }
        static const std::set<std::string> kOutcomes = {"prepared (signals)",
                                                        "reader lost",
                                                        "not reported",
                                                        kDone,
                                                        kFailed,
                                                        kNoCard,
                                                        kNoSerial,
                                                        kNotNew};
        EXPECT_EQ(kOutcomes.count(outcome), 1u) << "card " << i << ": " << outcome;

        // The card (and any card swapped in) is sound, wherever it now lies.
        const auto onReader = r.CardOnReader();
        const auto liftedCard = r.LastLiftedCard();
        const std::string when = "card " + std::to_string(i) + ", " + Name(fault);
        if (onReader) ExpectEverySectorOpens(*onReader, when);
        if (liftedCard) ExpectEverySectorOpens(*liftedCard, when);
        if (outcome == "prepared (signals)" && !lifted && onReader) {
            for (int s : keys->Sectors())
                EXPECT_EQ(keys->TrailerName(s, onReader->Trailer(s)), "prepared") << when;
            lastPrepared = onReader;
        }
        if (again) {
            EXPECT_EQ(outcome, kDone) << when;
        }

        // Back to a quiet reader with nothing on it.
        r.IgnoreNext(0);
        r.CorruptCrcOfNext(0);
        r.AnswerInPieces(1, 0ms);
        r.FailNextWrite(0);
        r.ClearCardCues();
        if (vanished) {
            ASSERT_NO_FATAL_FAILURE(Replug(onReader));
            // The card that was on the vanished reader is finished on the new one.
            const std::size_t shownAtReplug = dialogs.Shown().size();
            const bool finished = !onReader || Await([&] {
                return Sent({0x38, 0x03}) || dialogs.Shown().size() > shownAtReplug;
            });
            EXPECT_TRUE(finished) << when << ": nothing after the port was reopened";
            if (Live().CardOnReader()) ExpectEverySectorOpens(*Live().CardOnReader(), when);
        }
        ASSERT_NO_FATAL_FAILURE(LiftAndSettle()) << when;
    }

    std::printf("faults:\n");
    for (const auto& [name, n] : faults) std::printf("  %-28s %d\n", name.c_str(), n);
    std::printf("outcomes:\n");
    for (const auto& [name, n] : outcomes) std::printf("  %-28s %d\n", name.c_str(), n);
    const long rssGrowth = RssKiB() - rssAtStart;
    std::printf("trace lines %ld; resident memory grew by %ld KiB after card %d\n", traces.Lines(),
                rssGrowth, std::min(cards - 1, 10));

    EXPECT_EQ(traces.Leaks(), 0) << "a package key appeared in a trace";
    for (const ShownDialog& d : dialogs.Shown())
        for (const auto& f : forms)
            EXPECT_EQ(d.text.toStdString().find(f), std::string::npos) << "a key in a message";
    // Flat: a few MiB of slack for the allocator and Qt's caches, whatever the count.
    if (!kSanitized) {
        EXPECT_LT(rssGrowth, 8 * 1024) << "resident memory grows with the cards";
    }
}

}  // namespace
}  // namespace mainwin_test
