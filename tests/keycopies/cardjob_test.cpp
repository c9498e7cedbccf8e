// The card job leaves no copy of a package key behind: on the real window and link against the
// emulated reader, every way the job ends (prepared, already prepared, not a new card, card
// lifted, write refused, reader gone) frees no block that holds a key and leaves none on the
// stack, and afterwards the link's key field holds the factory key and its reply buffer no key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "KeyCopyWatch.h"
#include "MainWindowFixture.h"

namespace mainwin_test {
namespace {

using ::testing::IsEmpty;

constexpr TCardSerial kSerial = 0x1A2B3C4D;

using Setup = void (*)(ReaderEmulator&, const PackageKeys&);

struct JobCase {
    const char* name;
    Setup setup;
    const char* message;  // nullptr: none
    bool throws = false;  // the link's exception ends the job
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

const JobCase kJobCases[] = {
    {"NewCard", [](ReaderEmulator& r, const PackageKeys&) { r.LayCard(EmulatedCard(kSerial)); },
     nullptr},
    // The second authentication puts the package key into the link's key field.
    {"PreparedCard",
     [](ReaderEmulator& r, const PackageKeys& k) {
         r.LayCard(PreparedCard(k, {14, 15}));
     },
     kDone},
    {"NotANewCard",
     [](ReaderEmulator& r, const PackageKeys& k) {
         EmulatedCard card = PreparedCard(k, {14});
         SectorTrailer foreign = SectorTrailer::Transport();
         foreign.keyA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
         card.SetTrailer(15, foreign);
         r.LayCard(card);
     },
     kNotNew},
    {"CardLiftedAfterTheFirstPackage",
     [](ReaderEmulator& r, const PackageKeys&) {
         r.LayCard(EmulatedCard(kSerial));
         r.LiftCardOn(0x32, 2);
     },
     kNoCard},
    {"LastWriteRefused",
     [](ReaderEmulator& r, const PackageKeys&) {
         r.LayCard(EmulatedCard(kSerial));
         r.SetResponder([](const TByteString& p) -> std::optional<TByteString> {
             if (p.size() > 1 && p[0] == 0x34 && p[1] == 15 * 4 + 3) return TByteString{0x0B, 0x00};
             return std::nullopt;
         });
     },
     kFailed},
    // The first write fails and the link loses its port: the job is left by an exception,
    // with the package key already taken for the second authentication.
    {"ReaderGoneMidJob",
     [](ReaderEmulator& r, const PackageKeys&) {
         r.LayCard(EmulatedCard(kSerial));
         r.Vanish();
     },
     nullptr, true},
};

class CardJobKeyCopies : public MainWindowTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(CardJobKeyCopies, NoKeyIsFreedOrLeftUnwiped) {
    const JobCase& c = GetParam();
    Create(Build14_15());
    OpenPort();
    c.setup(reader, *keys);
    std::vector<std::pair<std::string, TSectorKey>> named;
    for (int sector : keys->Sectors())
        named.emplace_back("key" + std::to_string(sector), keys->Of(sector));
    ASSERT_EQ(named.size(), 2u) << "the test needs both package keys of brindle-14-15";

    KeyCopyWatch watch(named);
    const auto job = [&] { watch.Run([&] { form->OnCardFound(kSerial); }); };
    if (c.throws) {
        EXPECT_THROW(job(), ECommError);
    } else {
        job();
    }

    EXPECT_THAT(watch.Findings(), IsEmpty());
    EXPECT_EQ(Messages(), c.message ? Log{c.message} : Log{});
    TCommClass& link = form->Comm();
    EXPECT_EQ(keys->NameOf(link.FKey.data()), "factory");
    EXPECT_THAT(watch.KeysIn(link.FRecvData.data(), link.FRecvData.size()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CardJobKeyCopies, ::testing::ValuesIn(kJobCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mainwin_test
