// The reader's commands end to end, against the emulator's cards through the real serial layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "CommObjClas.h"
#include "DebugOutput.h"
#include "ReaderEmulator.h"
#include "SerialPort.h"

namespace {

using namespace std::chrono_literals;

// The serial the emulated card reports, which ReadCardSerial must hand back unchanged.
constexpr TCardSerial kSerial = 0x12345678;
// A sector number: AuthWith puts it in FSector, and the emulator's TrailerOf reads the same sector
// back.
constexpr std::int32_t kPackage = 15;
const TSectorKey kPackageKey{0x3A, 0x00, 0x5C, 0x71, 0x00, 0x9E};

class CommandsOnEmulatedCards : public ::testing::Test {
protected:
    CommandsOnEmulatedCards() {
        // Points the name com2 at the emulator's pty before SetUp opens it, and lays one card
        // carrying kSerial on the reader.
        platform::SetPortNameOverrides({{"com2", emu.SlavePath()}});
        emu.LayCard(EmulatedCard(kSerial));
    }
    // Clears the silence cue and the name override so that neither carries into later tests.
    ~CommandsOnEmulatedCards() override {
        emu.StaySilent(false);
        platform::SetPortNameOverrides({});
    }
    void SetUp() override { ASSERT_TRUE(link.Open("com2")); }

    // Loads sector, key and the need-auth flag into the link's fields, then runs AuthSector on
    // them.
    bool AuthWith(const TSectorKey& key) {
        link.FSector = kPackage;
        link.FKey.assign(key.begin(), key.end());
        link.FNeedAuth = true;
        return link.AuthSector();
    }

    platform::DebugCapture trace;  // keeps the frame traces off the test output
    ReaderEmulator emu;
    TCommClass link;
};

TEST_F(CommandsOnEmulatedCards, NewCardTakesThePackageKeyAndThenRefusesTheFactoryKey) {
    EXPECT_TRUE(link.CheckReader());
    EXPECT_TRUE(link.CardPresent());
    TCardSerial serial = 0;
    EXPECT_TRUE(link.ReadCardSerial(serial));
    EXPECT_EQ(serial, kSerial);

    ASSERT_TRUE(AuthWith(kFactoryKey));
    ASSERT_TRUE(link.WriteSectorKey(kPackageKey));
    // The package sector's trailer as the card now holds it: the package key as key A, access
    // bytes FF 07 80, 69, and a zeroed key B.
    const SectorTrailer written = emu.TrailerOf(kPackage);
    EXPECT_EQ(written.keyA, kPackageKey);
    EXPECT_EQ(written.accessBits, (std::array<std::uint8_t, 3>{0xFF, 0x07, 0x80}));
    EXPECT_EQ(written.generalPurpose, 0x69);
    EXPECT_EQ(written.keyB, (CardKey{0, 0, 0, 0, 0, 0}));

    // With the new key in place, the factory key is refused.
    EXPECT_FALSE(AuthWith(kFactoryKey));
    // The refusal leaves the card unselected: ask for it and read its serial again.
    EXPECT_TRUE(link.CardPresent());
    EXPECT_TRUE(link.ReadCardSerial(serial));
    EXPECT_TRUE(AuthWith(kPackageKey));
    EXPECT_TRUE(link.SendCtrl02());
    EXPECT_TRUE(link.SendCtrl03());
}

TEST_F(CommandsOnEmulatedCards, CardLiftedBeforeTheWriteKeepsItsFactoryKey) {
    ASSERT_TRUE(AuthWith(kFactoryKey));
    // The emulator takes the card off the reader when the 0x34 write command arrives, so the write
    // never reaches the card.
    emu.LiftCardOn(0x34);
    EXPECT_FALSE(link.WriteSectorKey(kPackageKey));
    ASSERT_TRUE(emu.LastLiftedCard().has_value());
    EXPECT_EQ(emu.LastLiftedCard()->Trailer(kPackage), SectorTrailer::Transport());

    // With the card gone, both the card request and the serial read fail, and the serial keeps its
    // earlier value of 7.
    EXPECT_FALSE(link.CardPresent());
    TCardSerial serial = 7;
    EXPECT_FALSE(link.ReadCardSerial(serial));
    EXPECT_EQ(serial, 7u);
}

TEST_F(CommandsOnEmulatedCards, CheckReaderOnASilentPortFails) {
    link.SetRetryCount(1);  // as during the port scan: one time-out, not three
    emu.StaySilent();
    EXPECT_FALSE(link.CheckReader());
    // A single recorded frame shows that the link sent the probe once and did not retry.
    EXPECT_EQ(emu.Frames().size(), 1u);
}

}  // namespace
