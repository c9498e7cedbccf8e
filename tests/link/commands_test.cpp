// The reader's command set: the frames each command sends, and how each judges its reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "CommObjClas.h"
#include "LinkFixture.h"
#include "TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A key with 00 bytes inside it and at its end, to show that zero bytes go out like any other key
// byte.
const TSectorKey kKeyWithZeros{0x00, 0x12, 0x00, 0x34, 0x00, 0x00};

class Commands : public LinkOnFakePort {
protected:
    // Every test here starts on an open link. CommandsOnAClosedLink below derives from
    // LinkOnFakePort instead, so its link stays closed.
    void SetUp() override { ASSERT_TRUE(link.Open("com1")); }

    // The reader answers the next writes with these payloads, in order, then with 0A 00.
    void AnswerWith(std::deque<TByteString> payloads) {
        // The queue sits behind a shared pointer because the port copies the responder on each
        // write. The copies must pop from one queue so that each payload is used once.
        auto queue = std::make_shared<std::deque<TByteString>>(std::move(payloads));
        line->SetResponder([queue](const TByteString&, FakeLine& l) {
            TByteString payload{0x0A, 0x00};
            if (!queue->empty()) {
                payload = queue->front();
                queue->pop_front();
            }
            l.Queue(ReplyFrameOf(payload));
        });
    }
};

// How a test sets a command up and runs it.
using Command = std::function<bool(TCommClass&)>;

// Builds a command that sets sector, key and the need-auth flag and then authenticates. Sector and
// key are captured by value, so the case tables can hold the command.
Command Auth(std::int32_t sector, TByteString key) {
    return [=](TCommClass& c) {
        c.FSector = sector;
        c.FKey = key;
        c.FNeedAuth = true;
        return c.AuthSector();
    };
}

// WriteSectorKey takes the key as an argument; only the sector comes from the link's field.
Command Write(std::int32_t sector, TSectorKey key) {
    return [=](TCommClass& c) {
        c.FSector = sector;
        return c.WriteSectorKey(key);
    };
}

const Command kCheckReader = [](TCommClass& c) { return c.CheckReader(); };
const Command kCardPresent = [](TCommClass& c) { return c.CardPresent(); };
const Command kReadSerial = [](TCommClass& c) {
    TCardSerial serial = 0;
    return c.ReadCardSerial(serial);
};
const Command kCtrl00 = [](TCommClass& c) { return c.SendCtrl00(); };
const Command kCtrl02 = [](TCommClass& c) { return c.SendCtrl02(); };
const Command kCtrl03 = [](TCommClass& c) { return c.SendCtrl03(); };
// The six-FF key as a byte string, ready for FKey.
const TByteString kFF6(6, 0xFF);
const TByteString kZeros6(kKeyWithZeros.begin(), kKeyWithZeros.end());

struct FrameCase {
    const char* name;
    Command command;
    const char* frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class CommandFrames : public Commands, public ::testing::WithParamInterface<FrameCase> {};

// The fake reader answers 0A 00 to everything, so each command sends exactly one frame, and that
// frame is compared byte for byte with the table.
TEST_P(CommandFrames, GoOutByteForByte) {
    AnswerWith({});
    WithoutTimeout([&] { return GetParam().command(link); });
    EXPECT_THAT(line->Writes(), ElementsAre(HexBytes(GetParam().frame)));
}

// Frame heads shared by the cases. The byte after 00 is the payload size plus six: 2 payload bytes
// give 08, 8 give 0E and 18 give 18.
#define HEAD8 "FF A5 A5 A5 A5 A5 A5 A5 A5 A5 00 08 F7 00 00 FF FF "
#define HEAD0E "FF A5 A5 A5 A5 A5 A5 A5 A5 A5 00 0E F1 00 00 FF FF "
#define HEAD18 "FF A5 A5 A5 A5 A5 A5 A5 A5 A5 00 18 E7 00 00 FF FF "
// The trailer bytes that follow the new key: access bytes FF 07 80, then 69, then six zero bytes.
#define TRAILER_TAIL "FF 07 80 69 00 00 00 00 00 00 "

// The block byte after 32 in the expected frames is the sector times four, cut to one byte: 2
// gives 08, 15 gives 3C, 64 gives 00 and 70 gives 18. The write frames carry that value plus three
// after 34, so 15 gives 3F.
INSTANTIATE_TEST_SUITE_P(
    AllEight, CommandFrames,
    ::testing::Values(
        FrameCase{"CheckReader", kCheckReader, HEAD8 "01 00 1C 0F FF"},
        FrameCase{"CardPresent", kCardPresent, HEAD8 "30 01 2D 0E FF"},
        FrameCase{"ReadCardSerial", kReadSerial, HEAD8 "31 00 2C 0F FF"},
        FrameCase{"SendCtrl00", kCtrl00, HEAD8 "38 00 25 0F FF"},
        FrameCase{"SendCtrl02", kCtrl02, HEAD8 "38 02 25 0D FF"},
        FrameCase{"SendCtrl03", kCtrl03, HEAD8 "38 03 25 0C FF"},
        FrameCase{"AuthSector2", Auth(2, kFF6), HEAD0E "32 08 FF FF FF FF FF FF F1 EF FF"},
        FrameCase{"AuthSector14", Auth(14, kFF6), HEAD0E "32 38 FF FF FF FF FF FF FD 01 FF"},
        FrameCase{"AuthSector15", Auth(15, kFF6), HEAD0E "32 3C FF FF FF FF FF FF 74 07 FF"},
        FrameCase{"AuthSector64", Auth(64, kFF6), HEAD0E "32 00 FF FF FF FF FF FF F3 C2 FF"},
        FrameCase{"AuthSector70", Auth(70, kFF6), HEAD0E "32 18 FF FF FF FF FF FF F5 B5 FF"},
        FrameCase{"AuthSectorKeyWithZeros", Auth(15, kZeros6),
                  HEAD0E "32 3C 00 12 00 34 00 00 49 E3 FF"},
        FrameCase{"WriteSectorKey2", Write(2, kKeyWithZeros),
                  HEAD18 "34 0B 00 12 00 34 00 00 " TRAILER_TAIL "BE FE FF"},
        FrameCase{"WriteSectorKey14", Write(14, kKeyWithZeros),
                  HEAD18 "34 3B 00 12 00 34 00 00 " TRAILER_TAIL "6D 60 FF"},
        FrameCase{"WriteSectorKey15", Write(15, kKeyWithZeros),
                  HEAD18 "34 3F 00 12 00 34 00 00 " TRAILER_TAIL "F6 D2 FF"},
        FrameCase{"WriteSectorKey64", Write(64, kKeyWithZeros),
                  HEAD18 "34 03 00 12 00 34 00 00 " TRAILER_TAIL "99 BB FF"},
        FrameCase{"WriteSectorKey70", Write(70, kKeyWithZeros),
                  HEAD18 "34 1B 00 12 00 34 00 00 " TRAILER_TAIL "F0 74 FF"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef HEAD8
#undef HEAD0E
#undef HEAD18
#undef TRAILER_TAIL

// A command's verdict on its reply. `earlier` is what an earlier reply left in the buffer. A
// command that tests a status must not be judged on those bytes when its own reply is too short;
// the probe reads byte 2 as the buffer stands, left over or not.
struct VerdictCase {
    const char* name;
    Command command;
    const char* earlier;  // nullptr: no earlier reply
    const char* reply;
    // The value the command must return.
    bool result;
    // The earlier reply fails its CRC. It goes to the reply check directly: an exchange would
    // only wait for its time-out on it.
    bool earlierCrcFails = false;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class CommandVerdicts : public Commands, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(CommandVerdicts, JudgeTheReplyBuffer) {
    const VerdictCase& c = GetParam();
    // A damaged earlier reply goes straight to HandleRecvFrame, which must reject it before the
    // command under test runs.
    if (c.earlier != nullptr && c.earlierCrcFails) {
        TByteString damaged = ReplyFrameOf(HexBytes(c.earlier));
        // Flips one bit of the byte before the closing FF, so the CRC check fails.
        damaged[damaged.size() - 2] ^= 0x01;
        bool ok = false;
        link.HandleRecvFrame(damaged.data(), static_cast<int>(damaged.size()), ok);
        ASSERT_FALSE(ok);
    } else if (c.earlier != nullptr) {
        AnswerWith({HexBytes(c.earlier)});
        // An intact earlier reply is fetched with a bare probe frame through SendCommand, so the
        // receive buffer holds it when the command runs.
        const TByteString probe = TCommClass::BuildFrame({0x01, 0x00}, 0);
        ASSERT_TRUE(WithoutTimeout([&] { return link.SendCommand(probe, 1); }));
    }
    // The command's own reply is queued next; any further writes would get 0A 00.
    AnswerWith({HexBytes(c.reply)});
    EXPECT_EQ(WithoutTimeout([&] { return c.command(link); }), c.result);
}

// The probe is judged on byte 2 alone: 0A 00 01 fails and FF FF 00 passes. In
// CheckReaderEmptyAfterByte2NotZero, the earlier serial reply leaves 0x78 at byte 2, so the empty
// reply fails. After a rejected frame, a two-byte reply fails while a full three-byte one still
// passes.
INSTANTIATE_TEST_SUITE_P(
    Replies, CommandVerdicts,
    ::testing::Values(
        VerdictCase{"CheckReaderByte2Zero", kCheckReader, nullptr, "0A 00 00", true},
        VerdictCase{"CheckReaderIgnoresBytes0And1", kCheckReader, nullptr, "FF FF 00", true},
        VerdictCase{"CheckReaderByte2NotZero", kCheckReader, nullptr, "00 00 01", false},
        // A shorter probe reply is judged on the byte 2 left from before.
        VerdictCase{"CheckReaderTwoBytesOnAFreshLink", kCheckReader, nullptr, "0A 00", true},
        VerdictCase{"CheckReaderEmptyOnAFreshLink", kCheckReader, nullptr, "", true},
        VerdictCase{"CheckReaderTwoBytesAfterByte2Zero", kCheckReader, "0A 00 00", "0A 00", true},
        VerdictCase{"CheckReaderEmptyAfterByte2Zero", kCheckReader, "0A 00 00", "", true},
        VerdictCase{"CheckReaderTwoBytesAfterByte2NotZero", kCheckReader, "0A 00 01", "0A 00",
                    false},
        VerdictCase{"CheckReaderEmptyAfterByte2NotZero", kCheckReader, "36 00 78 56 34 12", "",
                    false},
        VerdictCase{"CheckReaderTwoBytesAfterCrcFailure", kCheckReader, "0A 00 00", "0A 00", false,
                    true},
        VerdictCase{"CheckReaderThreeBytesAfterCrcFailure", kCheckReader, "0A 00 00", "0A 00 00",
                    true, true},
        VerdictCase{"CardPresentYes", kCardPresent, nullptr, "0A 00", true},
        VerdictCase{"CardPresentOtherStatus", kCardPresent, nullptr, "0B 00", false},
        VerdictCase{"CardPresentSecondByte", kCardPresent, nullptr, "0A 01", false},
        VerdictCase{"CardPresentEmptyAfterSuccess", kCardPresent, "0A 00", "", false},
        VerdictCase{"CardPresentOneByteAfterSuccess", kCardPresent, "0A 00", "0A", false},
        VerdictCase{"ReadSerialOk", kReadSerial, nullptr, "36 00 78 56 34 12", true},
        VerdictCase{"ReadSerialStatus0A", kReadSerial, nullptr, "0A 00 78 56 34 12", false},
        VerdictCase{"ReadSerialShortAfterSuccess", kReadSerial, "36 00 11 22 33 44", "36 00 78 56",
                    false},
        VerdictCase{"AuthSectorOk", Auth(15, kFF6), nullptr, "0A 00", true},
        VerdictCase{"AuthSectorRefused", Auth(15, kFF6), nullptr, "0B 00", false},
        VerdictCase{"AuthSectorEmptyAfterSuccess", Auth(15, kFF6), "0A 00", "", false},
        VerdictCase{"WriteSectorKeyOk", Write(15, kKeyWithZeros), nullptr, "0A 00", true},
        VerdictCase{"WriteSectorKeyRefused", Write(15, kKeyWithZeros), nullptr, "0A 01", false},
        VerdictCase{"WriteSectorKeyEmptyAfterSuccess", Write(15, kKeyWithZeros), "0A 00", "",
                    false},
        VerdictCase{"SendCtrl00Ok", kCtrl00, nullptr, "0A 00", true},
        VerdictCase{"SendCtrl02Refused", kCtrl02, nullptr, "0B 00", false},
        VerdictCase{"SendCtrl03EmptyAfterSuccess", kCtrl03, "0A 00", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes 78 56 34 12, read low byte first, give 0x12345678. The second reply carries status 0A
// where a serial reply has 36, so it fails. The third read fails at the write itself because the
// line refuses writes; in each failure the variable keeps 7.
TEST_F(Commands, ReadCardSerialIsLittleEndianAndLeavesTheVariableAloneOnFailure) {
    AnswerWith({HexBytes("36 00 78 56 34 12"), HexBytes("0A 00 01 02 03 04"),
                HexBytes("36 00 99 88 77 66")});
    TCardSerial serial = 7;
    EXPECT_TRUE(WithoutTimeout([&] { return link.ReadCardSerial(serial); }));
    EXPECT_EQ(serial, 0x12345678u);
    serial = 7;
    EXPECT_FALSE(WithoutTimeout([&] { return link.ReadCardSerial(serial); }));
    EXPECT_EQ(serial, 7u);
    line->FailWrites();
    EXPECT_FALSE(link.ReadCardSerial(serial));
    EXPECT_EQ(serial, 7u);
}

// With FNeedAuth false, AuthSector succeeds without writing, without tracing and without touching
// the receive buffer.
TEST_F(Commands, AuthSectorWithoutNeedAuthSendsNothing) {
    link.FSector = 15;
    link.FKey = kFF6;
    link.FNeedAuth = false;
    const TArrayByte before = link.FRecvData;
    EXPECT_TRUE(link.AuthSector());
    EXPECT_EQ(line->WriteCalls(), 0);
    EXPECT_THAT(trace.Lines(), IsEmpty());
    EXPECT_EQ(link.FRecvData, before);
}

// The send traces show each frame with its six key bytes cut out, between the command and block
// bytes on one side and the CRC bytes on the other.
TEST_F(Commands, KeyBytesStayOffTheTraceAndOnTheWire) {
    AnswerWith({});
    EXPECT_TRUE(WithoutTimeout([&] { return Auth(15, kZeros6)(link); }));
    const TSectorKey key{0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
    EXPECT_TRUE(WithoutTimeout([&] { return Write(15, key)(link); }));
    EXPECT_THAT(SendTraces(),
                ElementsAre("FF,A5,A5,A5,A5,A5,A5,A5,A5,A5,00,0E,F1,00,00,FF,FF,32,3C,49,E3,FF",
                            "FF,A5,A5,A5,A5,A5,A5,A5,A5,A5,00,18,E7,00,00,FF,FF,34,3F,FF,07,80,"
                            "69,00,00,00,00,00,00,31,D5,FF"));
    // Looks for both ends of the second key in every trace line, so no part of it may show.
    for (const auto& l : trace.Lines()) {  // the replies' traces included
        EXPECT_EQ(l.find("5A,5B"), std::string::npos) << l;
        EXPECT_EQ(l.find("5E,5F"), std::string::npos) << l;
    }
    const std::vector<TByteString> wire = line->Writes();
    ASSERT_EQ(wire.size(), 2u);
    // The key sits at offsets 19 to 24 of each request: after 17 head bytes, then the command byte
    // and the block byte.
    EXPECT_EQ(TByteString(wire[0].begin() + 19, wire[0].begin() + 25), kZeros6);
    EXPECT_EQ(TByteString(wire[1].begin() + 19, wire[1].begin() + 25),
              HexBytes("5A 5B 5C 5D 5E 5F"));
}

struct NamedCommand {
    const char* name;
    Command command;
};

void PrintTo(const NamedCommand& c, std::ostream* os) { *os << c.name; }

class CommandsOnAClosedLink : public LinkOnFakePort,
                              public ::testing::WithParamInterface<NamedCommand> {};

// The link was never opened, so each command must throw ECommError with the link's fixed message
// before any Write call and before any trace line.
TEST_P(CommandsOnAClosedLink, RaiseBeforeSendingAnything) {
    try {
        GetParam().command(link);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "未打开相应com口");
    }
    EXPECT_EQ(line->WriteCalls(), 0);
    EXPECT_THAT(trace.Lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(AllEight, CommandsOnAClosedLink,
                         ::testing::Values(NamedCommand{"CheckReader", kCheckReader},
                                           NamedCommand{"CardPresent", kCardPresent},
                                           NamedCommand{"ReadCardSerial", kReadSerial},
                                           NamedCommand{"AuthSector", Auth(15, kFF6)},
                                           NamedCommand{"WriteSectorKey", Write(15, kKeyWithZeros)},
                                           NamedCommand{"SendCtrl00", kCtrl00},
                                           NamedCommand{"SendCtrl02", kCtrl02},
                                           NamedCommand{"SendCtrl03", kCtrl03}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
