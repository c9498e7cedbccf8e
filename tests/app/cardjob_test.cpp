// The card job on the real window and link against the emulated reader: every outcome on a
// two-package and a one-package build, the refusal of a key that the cipher module would not
// give, and a reader that vanishes mid-job. Each case checks the requests the reader got, in
// order, the message shown, and the card's trailers afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MainWindowFixture.h"

namespace mainwin_test {
namespace {

TPackageConfig Build8() { return Shipped(PackageConfig_brindle_8()); }

// An item the cipher module refuses (not its form), in place of one package's key.
TPackageConfig Build14_15WithRefusedKey(int index) {
    TPackageConfig c = Build14_15();
    const std::size_t at = index == 0 ? 0 : c.KeyList.find(',') + 1;
    c.KeyList[at + 13] = 'X';
    return c;
}
TPackageConfig Build14_15FirstKeyRefused() { return Build14_15WithRefusedKey(0); }
TPackageConfig Build14_15SecondKeyRefused() { return Build14_15WithRefusedKey(1); }
// No key text at all, as when the settings file is missing.
TPackageConfig Build14_15WithoutKeyText() { return PackageConfig_brindle_14_15(); }

// The package keys come from the shipped configuration even where the case's own
// configuration cannot decipher them.
using Setup = std::function<void(ReaderEmulator&, const PackageKeys&)>;

void NewCard(ReaderEmulator& r, const PackageKeys&) { r.LayCard(EmulatedCard(0x1A2B3C4D)); }
Setup Prepared(std::vector<int> sectors) {
    return
        [sectors](ReaderEmulator& r, const PackageKeys& k) { r.LayCard(PreparedCard(k, sectors)); };
}
Setup Foreign(int sector, std::vector<int> prepared = {}) {
    return [sector, prepared](ReaderEmulator& r, const PackageKeys& k) {
        EmulatedCard card = PreparedCard(k, prepared);
        SectorTrailer t = SectorTrailer::Transport();
        t.keyA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        card.SetTrailer(sector, t);
        r.LayCard(card);
    };
}
// The reader refuses the trailer write of one sector.
Setup WriteRefused(Setup card, int sector) {
    return [card, sector](ReaderEmulator& r, const PackageKeys& k) {
        card(r, k);
        r.SetResponder([sector](const TByteString& p) -> std::optional<TByteString> {
            if (p.size() > 1 && p[0] == 0x34 && p[1] == sector * 4 + 3)
                return TByteString{0x0B, 0x00};
            return std::nullopt;
        });
    };
}
Setup FirstWriteRefused(Setup card) {
    return [card](ReaderEmulator& r, const PackageKeys& k) {
        card(r, k);
        r.FailNextWrite(1);
    };
}
Setup LiftedOnAuth(int nth) {
    return [nth](ReaderEmulator& r, const PackageKeys& k) {
        NewCard(r, k);
        r.LiftCardOn(0x32, nth);
    };
}
Setup SerialUnreadable(Setup card) {
    return [card](ReaderEmulator& r, const PackageKeys& k) {
        card(r, k);
        r.SetResponder([](const TByteString& p) -> std::optional<TByteString> {
            if (p == TByteString{0x31, 0x00}) return TByteString{0x0B, 0x00};
            return std::nullopt;
        });
    };
}

struct JobCase {
    const char* name;
    TPackageConfig (*config)();
    TPackageConfig (*keysFrom)();  // the configuration the package keys come from; nullptr: config
    Setup setup;
    Log requests;
    const char* message;  // nullptr: none
    // Trailer of each package sector afterwards, of the card on the reader or else the card
    // lifted: "transport", "prepared" or "other".
    std::map<int, std::string> trailers;
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

const Log kPrepared14 = {"AuthSector 14 factory", "CardPresent", "ReadCardSerial",
                         "AuthSector 14 key14", "WriteSectorKey 14 key14"};
const Log kPrepared15 = {"AuthSector 15 factory", "CardPresent", "ReadCardSerial",
                         "AuthSector 15 key15", "WriteSectorKey 15 key15"};
const Log kNew14 = {"AuthSector 14 factory", "WriteSectorKey 14 key14"};
const Log kNew15 = {"AuthSector 15 factory", "WriteSectorKey 15 key15"};
const Log kSignals = {"SendCtrl02", "SendCtrl03"};

Log Join(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const JobCase kJobCases[] = {
    {"NewCard",
     Build14_15,
     nullptr,
     NewCard,
     Join({kNew14, kNew15, kSignals}),
     nullptr,
     {{14, "prepared"}, {15, "prepared"}}},
    {"PreparedCard",
     Build14_15,
     nullptr,
     Prepared({14, 15}),
     Join({kPrepared14, kPrepared15}),
     kDone,
     {{14, "prepared"}, {15, "prepared"}}},
    {"NewThenPrepared",
     Build14_15,
     nullptr,
     Prepared({15}),
     Join({kNew14, kPrepared15, kSignals}),
     nullptr,
     {{14, "prepared"}, {15, "prepared"}}},
    {"PreparedThenNew",
     Build14_15,
     nullptr,
     Prepared({14}),
     Join({kPrepared14, kNew15, kSignals}),
     nullptr,
     {{14, "prepared"}, {15, "prepared"}}},
    {"PreparedCardLastWriteFails",
     Build14_15,
     nullptr,
     WriteRefused(Prepared({14, 15}), 15),
     Join({kPrepared14, kPrepared15}),
     kDone,
     {{14, "prepared"}, {15, "prepared"}}},
    {"NewCardFirstWriteFails",
     Build14_15,
     nullptr,
     FirstWriteRefused(NewCard),
     kNew14,
     kFailed,
     {{14, "transport"}, {15, "transport"}}},
    {"PreparedCardFirstWriteFails",
     Build14_15,
     nullptr,
     FirstWriteRefused(Prepared({14, 15})),
     kPrepared14,
     kFailed,
     {{14, "prepared"}, {15, "prepared"}}},
    {"NewCardLastWriteFails",
     Build14_15,
     nullptr,
     WriteRefused(NewCard, 15),
     Join({kNew14, kNew15}),
     kFailed,
     {{14, "prepared"}, {15, "transport"}}},
    {"CardLiftedBeforeTheJob",
     Build14_15,
     nullptr,
     LiftedOnAuth(1),
     {"AuthSector 14 factory", "CardPresent"},
     kNoCard,
     {{14, "transport"}, {15, "transport"}}},
    {"CardLiftedAfterTheFirstPackage",
     Build14_15,
     nullptr,
     LiftedOnAuth(2),
     Join({kNew14, {"AuthSector 15 factory", "CardPresent"}}),
     kNoCard,
     {{14, "prepared"}, {15, "transport"}}},
    {"SerialUnreadable",
     Build14_15,
     nullptr,
     SerialUnreadable(Prepared({14, 15})),
     {"AuthSector 14 factory", "CardPresent", "ReadCardSerial"},
     kNoSerial,
     {{14, "prepared"}, {15, "prepared"}}},
    {"NeitherKey",
     Build14_15,
     nullptr,
     Foreign(14),
     {"AuthSector 14 factory", "CardPresent", "ReadCardSerial", "AuthSector 14 key14"},
     kNotNew,
     {{14, "other"}, {15, "transport"}}},
    {"NewThenNeitherKey",
     Build14_15,
     nullptr,
     Foreign(15),
     Join({kNew14,
           {"AuthSector 15 factory", "CardPresent", "ReadCardSerial", "AuthSector 15 key15"}}),
     kNotNew,
     {{14, "prepared"}, {15, "other"}}},

    {"OnePackageNewCard",
     Build8,
     nullptr,
     NewCard,
     {"AuthSector 8 factory", "WriteSectorKey 8 key8", "SendCtrl02", "SendCtrl03"},
     nullptr,
     {{8, "prepared"}}},
    {"OnePackagePreparedCard",
     Build8,
     nullptr,
     Prepared({8}),
     {"AuthSector 8 factory", "CardPresent", "ReadCardSerial", "AuthSector 8 key8",
      "WriteSectorKey 8 key8"},
     kDone,
     {{8, "prepared"}}},
    {"OnePackagePreparedCardWriteFails",
     Build8,
     nullptr,
     WriteRefused(Prepared({8}), 8),
     {"AuthSector 8 factory", "CardPresent", "ReadCardSerial", "AuthSector 8 key8",
      "WriteSectorKey 8 key8"},
     kDone,
     {{8, "prepared"}}},

    // A key that the cipher module does not give whole ends the job before any request for
    // its package, whatever the card holds.
    {"FirstKeyRefused",
     Build14_15FirstKeyRefused,
     Build14_15,
     NewCard,
     {},
     kFailed,
     {{14, "transport"}, {15, "transport"}}},
    {"SecondKeyRefused",
     Build14_15SecondKeyRefused,
     Build14_15,
     NewCard,
     kNew14,
     kFailed,
     {{14, "prepared"}, {15, "transport"}}},
    {"SecondKeyRefusedOnAPreparedCard",
     Build14_15SecondKeyRefused,
     Build14_15,
     Prepared({14, 15}),
     kPrepared14,
     kFailed,
     {{14, "prepared"}, {15, "prepared"}}},
    {"NoKeyText",
     Build14_15WithoutKeyText,
     Build14_15,
     NewCard,
     {},
     kFailed,
     {{14, "transport"}, {15, "transport"}}},
};

class CardJob : public MainWindowTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(CardJob, SendsItsRequestsShowsItsMessageAndLeavesTheTrailers) {
    const JobCase& c = GetParam();
    Create(c.config());
    if (c.keysFrom) keys.emplace(c.keysFrom());
    OpenPort();
    c.setup(reader, *keys);

    form->OnCardFound(0x1A2B3C4D);

    EXPECT_EQ(Requests(), c.requests);
    EXPECT_EQ(Messages(), c.message ? Log{c.message} : Log{});
    const std::optional<EmulatedCard> card =
        reader.CardOnReader() ? reader.CardOnReader() : reader.LastLiftedCard();
    ASSERT_TRUE(card);
    for (const auto& [sector, name] : c.trailers)
        EXPECT_EQ(keys->TrailerName(sector, card->Trailer(sector)), name) << "sector " << sector;
    // No package key outlives the job in the link's key field.
    EXPECT_EQ(keys->NameOf(form->Comm().FKey.data()), "factory");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CardJob, ::testing::ValuesIn(kJobCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The link loses its port during the first authentication: the job lets the link's exception
// out (to the watcher, which swallows it) and shows nothing of its own.
TEST_F(MainWindowTest, ReaderVanishingMidJobEndsItWithTheLinksException) {
    Create(Build14_15());
    OpenPort();
    reader.LayCard(EmulatedCard(0x1A2B3C4D));
    // Unplugged after the report: the first write of the job fails.
    reader.Vanish();

    EXPECT_THROW(form->OnCardFound(0x1A2B3C4D), ECommError);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(keys->NameOf(form->Comm().FKey.data()), "factory");
}

}  // namespace
}  // namespace mainwin_test
