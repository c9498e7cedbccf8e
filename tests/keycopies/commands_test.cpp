// The sector commands leave no copy of the key they carry: authenticating with a package key in
// the link's key field and writing a package key into a trailer, through the real serial layer
// to the emulated reader, free no block that holds it and leave none on the stack, whether the
// reader accepts, refuses, is gone, or the link has no port at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CommObjClas.h"
#include "DebugOutput.h"
#include "KeyCopyWatch.h"
#include "ReaderEmulator.h"
#include "SerialPort.h"

namespace {

using ::testing::IsEmpty;

constexpr std::int32_t kPackage = 15;
// Bytes unlike anything else in the process, so that a finding is this key and nothing else.
constexpr TSectorKey kPackageKey{0xC3, 0x5A, 0x0F, 0x96, 0x71, 0xE4};

enum class Command { Auth, Write };
enum class Reader { Accepts, Refuses, Gone, PortClosed };

struct CommandCase {
    const char* name;
    Command command;
    Reader reader;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const CommandCase kCommandCases[] = {
    {"AuthAccepted", Command::Auth, Reader::Accepts},
    {"AuthRefused", Command::Auth, Reader::Refuses},
    {"AuthReaderGone", Command::Auth, Reader::Gone},
    {"AuthPortClosed", Command::Auth, Reader::PortClosed},
    {"WriteAccepted", Command::Write, Reader::Accepts},
    {"WriteRefused", Command::Write, Reader::Refuses},
    {"WriteReaderGone", Command::Write, Reader::Gone},
    {"WritePortClosed", Command::Write, Reader::PortClosed},
};

class SectorCommandKeyCopies : public ::testing::TestWithParam<CommandCase> {
protected:
    SectorCommandKeyCopies() { platform::SetPortNameOverrides({{"com2", emu.SlavePath()}}); }
    ~SectorCommandKeyCopies() override { platform::SetPortNameOverrides({}); }
    void SetUp() override { ASSERT_TRUE(link.Open("com2")); }

    platform::DebugCapture trace;  // keeps the frame traces off the test output
    ReaderEmulator emu;
    TCommClass link;
};

TEST_P(SectorCommandKeyCopies, NoKeyIsFreedOrLeftUnwiped) {
    const CommandCase& c = GetParam();
    link.FSector = kPackage;
    link.FNeedAuth = true;
    // Authentication: the package key opens the sector (or, refused, a new card does not take
    // it). Writing: the sector is open with the factory key (or, refused, not open at all).
    EmulatedCard card(0x12345678);
    if (c.command == Command::Auth) {
        if (c.reader != Reader::Refuses) {
            SectorTrailer t = SectorTrailer::Transport();
            t.keyA = kPackageKey;
            card.SetTrailer(kPackage, t);
        }
        emu.LayCard(card);
        link.FKey.assign(kPackageKey.begin(), kPackageKey.end());
    } else {
        emu.LayCard(card);
        link.FKey.assign(kFactoryKey.begin(), kFactoryKey.end());
        if (c.reader != Reader::Refuses) {
            ASSERT_TRUE(link.AuthSector());
        }
    }
    if (c.reader == Reader::Gone) emu.Vanish();
    if (c.reader == Reader::PortClosed) {
        ASSERT_TRUE(link.Close());
    }

    KeyCopyWatch watch({{"the package key", kPackageKey}});
    bool done = false;
    const auto command = [&] {
        watch.Run([&] {
            done =
                c.command == Command::Auth ? link.AuthSector() : link.WriteSectorKey(kPackageKey);
        });
    };
    if (c.reader == Reader::PortClosed) {
        EXPECT_THROW(command(), ECommError);
    } else {
        command();
    }

    EXPECT_THAT(watch.Findings(), IsEmpty());
    EXPECT_EQ(done, c.reader == Reader::Accepts);
    EXPECT_THAT(watch.KeysIn(link.FRecvData.data(), link.FRecvData.size()), IsEmpty());
    if (c.command == Command::Write && c.reader == Reader::Accepts) {
        EXPECT_EQ(emu.TrailerOf(kPackage).keyA, kPackageKey) << "the key did not reach the card";
    }
    // The card job's part, done here by the test: the factory key back in the key field.
    link.FKey.assign(kFactoryKey.begin(), kFactoryKey.end());
}

INSTANTIATE_TEST_SUITE_P(Commands, SectorCommandKeyCopies, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
