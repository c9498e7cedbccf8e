// Request frames, the CRC and the reply check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CommObjClas.h"
#include "CrcUnit.h"
#include "DebugOutput.h"
#include "LinkTestSupport.h"
#include "TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Conventional CRC-16/XMODEM, to pin down how the reader's CRC relates to it.
std::uint16_t Xmodem(const TByteString& d, std::size_t n) {
    // Init 0, polynomial 0x1021, most significant bit first, no final XOR.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(d[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Copies the characters without the terminating NUL.
TByteString Ascii(const std::string& s) { return TByteString(s.begin(), s.end()); }

TEST(CalcCrc, KnownValues) {
    EXPECT_EQ(CalcCrc(Ascii("abc"), 3), 0x1EE4);
    // Compared with Xmodem below, the same input gives a different value, so CalcCrc is not plain
    // XMODEM.
    EXPECT_EQ(CalcCrc(Ascii("123456789"), 9), 0xBEEF);
    // Worked case of the rule in the next test: XMODEM over zero bytes is 0, and 0 XOR 0x1234
    // gives 0x1234.
    EXPECT_EQ(CalcCrc(HexBytes("12 34"), 2), 0x1234);
    EXPECT_EQ(Xmodem(Ascii("123456789"), 9), 0x31C3);
}

// CalcCrc runs XMODEM over all but the last two bytes, then XORs those two bytes as a big-endian
// word. With two zero bytes appended, it therefore equals XMODEM over the whole input.
TEST(CalcCrc, RelatesToXmodem) {
    // Every string has at least two bytes, so n - 2 cannot wrap.
    for (const std::string s : {"abc", "123456789", "\x01\x02\x03\x04\xFF", "Brindle card"}) {
        TByteString d = Ascii(s);
        const auto n = d.size();
        const std::uint16_t tail = static_cast<std::uint16_t>(d[n - 2] << 8 | d[n - 1]);
        EXPECT_EQ(CalcCrc(d, static_cast<int>(n)), Xmodem(d, n - 2) ^ tail) << s;
        TByteString padded = d;
        padded.push_back(0);
        padded.push_back(0);
        EXPECT_EQ(CalcCrc(padded, static_cast<int>(n + 2)), Xmodem(d, n)) << s;
    }
}

// Only the first len bytes count. A length of 1, or one past the data, throws out_of_range, and
// the raw-pointer CalcBufCrc gives the same value.
TEST(CalcCrc, CoversOnlyLenBytesAndRejectsBadLengths) {
    EXPECT_EQ(CalcCrc(Ascii("abcXYZ"), 3), 0x1EE4);
    EXPECT_EQ(CalcBufCrc(Ascii("abc").data(), 3), 0x1EE4);
    EXPECT_THROW(CalcCrc(Ascii("a"), 1), std::out_of_range);
    EXPECT_THROW(CalcCrc(Ascii("abc"), 4), std::out_of_range);
}

// For code 0, every request begins with the same 17 bytes. The last five are the payload, the CRC
// and the closing FF.
struct RequestCase {
    const char* name;
    const char* payload;
    const char* lastFive;
};

class BuildFrameExamples : public ::testing::TestWithParam<RequestCase> {};

TEST_P(BuildFrameExamples, ComesOutByteForByte) {
    const RequestCase& c = GetParam();
    const TByteString frame = TCommClass::BuildFrame(HexBytes(c.payload), 0);
    const TByteString expected =
        HexBytes(std::string("FF A5 A5 A5 A5 A5 A5 A5 A5 A5 00 08 F7 00 00 FF FF ") + c.lastFive);
    EXPECT_EQ(frame, expected);
}

// Because the payload bytes are the last two under the CRC, they XOR straight into it. So 38 00
// gives 25 0F, 38 02 gives 25 0D (0F^02), and 38 03 gives 25 0C.
INSTANTIATE_TEST_SUITE_P(Requests, BuildFrameExamples,
                         ::testing::Values(RequestCase{"probe", "01 00", "01 00 1C 0F FF"},
                                           RequestCase{"cardPresent", "30 01", "30 01 2D 0E FF"},
                                           RequestCase{"readSerial", "31 00", "31 00 2C 0F FF"},
                                           RequestCase{"ctrl00", "38 00", "38 00 25 0F FF"},
                                           RequestCase{"ctrl02", "38 02", "38 02 25 0D FF"},
                                           RequestCase{"ctrl03", "38 03", "38 03 25 0C FF"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The CRC covers bytes 13 to 18 (the code, FF FF and the payload) and is stored high byte first.
TEST(BuildFrame, CodeGoesHighByteFirstUnderTheCrc) {
    const TByteString frame = TCommClass::BuildFrame(HexBytes("01 00"), 0x1234);
    EXPECT_EQ(frame[13], 0x12);
    EXPECT_EQ(frame[14], 0x34);
    const std::uint16_t crc = CalcCrc(TByteString(frame.begin() + 13, frame.begin() + 19), 6);
    EXPECT_EQ(frame[19], crc >> 8);
    EXPECT_EQ(frame[20], crc & 0xFF);
}

// The length byte is payload + 6, so 249 bytes give FF, with its complement 00 next to it. The
// frame is 269 bytes, so 249 is the largest payload that fits.
TEST(BuildFrame, LongestPayloadFillsTheLengthByte) {
    const TByteString frame = TCommClass::BuildFrame(TByteString(249, 0x5A), 0);
    ASSERT_EQ(frame.size(), 269u);
    EXPECT_EQ(frame[11], 0xFF);
    EXPECT_EQ(frame[12], 0x00);
    EXPECT_EQ(frame.back(), 0xFF);
}

TEST(BuildFrame, RefusesEmptyAndOverlongPayloads) {
    try {
        TCommClass::BuildFrame({}, 0);
        FAIL() << "empty payload accepted";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "操作指令不能为空！");
    }
    // One byte past the largest payload is refused.
    EXPECT_THROW(TCommClass::BuildFrame(TByteString(250, 1), 0), ECommError);
}

// fill is the number of A5 bytes. Valid replies carry 8, one fewer than requests, so their length
// byte sits at index 10.
TByteString Reply(const TByteString& payload, int fill = 8, const char* codeAddr = "00 00 FF FF") {
    return ReplyFrameOf(payload, fill, HexBytes(codeAddr));
}

class HandleRecvFrameTest : public ::testing::Test {
protected:
    // The byte values wrap modulo 256, and no two neighbours are equal.
    HandleRecvFrameTest() {
        // A recognisable background so that "unchanged" means something.
        for (std::size_t i = 0; i < link.FRecvData.size(); ++i)
            link.FRecvData[i] = static_cast<std::uint8_t>(i * 7 + 3);
        before = link.FRecvData;
    }

    bool Feed(const TByteString& frame) {
        bool ok = false;
        // The result comes back through the out-parameter, not a return value.
        link.HandleRecvFrame(frame.data(), static_cast<int>(frame.size()), ok);
        return ok;
    }

    platform::DebugCapture trace;
    TCommClass link;
    TArrayByte before;
};

// Only the two payload bytes are copied; the rest keeps the background.
TEST_F(HandleRecvFrameTest, ExampleReplyIsAcceptedAndTraced) {
    const TByteString reply = Reply(HexBytes("0A 00"));
    ASSERT_EQ(reply, HexBytes("FF A5 A5 A5 A5 A5 A5 A5 A5 00 08 F7 00 00 FF FF 0A 00 17 0F FF"));
    ASSERT_TRUE(Feed(reply));
    EXPECT_EQ(link.FRecvData[0], 0x0A);
    EXPECT_EQ(link.FRecvData[1], 0x00);
    EXPECT_TRUE(std::equal(link.FRecvData.begin() + 2, link.FRecvData.end(), before.begin() + 2));

    ASSERT_EQ(trace.Lines().size(), 1u);
    const std::string line = trace.Lines()[0];
    const std::string prefix = "接收指令：";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    // The trace dumps the first 41 bytes of the buffer, not of the frame. At 3 characters per byte
    // minus the last comma, that is 122 characters.
    EXPECT_EQ(line.size() - prefix.size(), 122u);
    EXPECT_EQ(line.substr(prefix.size()), DumpBytes(link.FRecvData.data(), 41));
    EXPECT_EQ(line.substr(prefix.size(), 6), "0A,00,");
}

TEST_F(HandleRecvFrameTest, CodeAndAddressAreNotExamined) {
    EXPECT_TRUE(Feed(Reply(HexBytes("0A 00"), 8, "12 34 56 78")));
}

// A zero-length payload gives length byte 06 and complement F9. The frame is accepted without
// touching the buffer.
TEST_F(HandleRecvFrameTest, EmptyPayloadIsAcceptedAndLeavesTheBuffer) {
    const TByteString reply = Reply({});
    ASSERT_EQ(reply, HexBytes("FF A5 A5 A5 A5 A5 A5 A5 A5 00 06 F9 00 00 FF FF FF FF FF"));
    EXPECT_TRUE(Feed(reply));
    EXPECT_EQ(link.FRecvData, before);
}

struct Refusal {
    const char* name;
    TByteString frame;
};

class HandleRecvFrameRefusal : public HandleRecvFrameTest,
                               public ::testing::WithParamInterface<Refusal> {};

TEST_P(HandleRecvFrameRefusal, LeavesBufferAndTraceAlone) {
    EXPECT_FALSE(Feed(GetParam().frame));
    EXPECT_EQ(link.FRecvData, before);
    EXPECT_THAT(trace.Lines(), IsEmpty());
}

// Each case breaks one part of a valid reply: the count of A5 bytes, the length byte at index 10,
// the terminator at 20, the start byte, the total length, a declared length too small for a CRC,
// or a frame padded past the 1024-byte buffer.
INSTANTIATE_TEST_SUITE_P(
    Replies, HandleRecvFrameRefusal,
    ::testing::Values(Refusal{"sevenA5", Reply(HexBytes("0A 00"), 7)},
                      Refusal{"nineA5", Reply(HexBytes("0A 00"), 9)},
                      Refusal{"lengthByteChanged", With(Reply(HexBytes("0A 00")), 10, 0x09)},
                      Refusal{"badTerminator", With(Reply(HexBytes("0A 00")), 20, 0xFE)},
                      Refusal{"badStart", With(Reply(HexBytes("0A 00")), 0, 0xFE)},
                      Refusal{"elevenBytes",
                              [] {
                                  TByteString f = Reply(HexBytes("0A 00"));
                                  f.resize(11);
                                  return f;
                              }()},
                      Refusal{"tooShortForCrc",
                              HexBytes("FF A5 A5 A5 A5 A5 A5 A5 A5 00 01 FE 00 00 FF FF")},
                      Refusal{"beyondBuffer",
                              [] {
                                  TByteString f = Reply(HexBytes("0A 00"));
                                  f.insert(f.end() - 1, 1010, 0x00);
                                  return f;
                              }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 18 is the reply's CRC high byte. Unlike the other refusals, a CRC mismatch overwrites the
// whole buffer with FF, and later replies only replace their own payload bytes.
TEST_F(HandleRecvFrameTest, CrcFailureFillsWithFFAndLaterReplyKeepsTheFill) {
    TByteString bad = Reply(HexBytes("0A 00"));
    bad[18] ^= 0x01;
    EXPECT_FALSE(Feed(bad));
    EXPECT_EQ(link.FRecvData, TArrayByte(1024, 0xFF));
    EXPECT_THAT(trace.Lines(), IsEmpty());

    EXPECT_TRUE(Feed(Reply(HexBytes("36 00"))));
    EXPECT_EQ(link.FRecvData[0], 0x36);
    EXPECT_EQ(link.FRecvData[1], 0x00);
    EXPECT_TRUE(std::all_of(link.FRecvData.begin() + 2, link.FRecvData.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(TCommClassBuffer, ReplyBufferStartsAs1024Zeros) {
    TCommClass link;
    EXPECT_EQ(link.FRecvData, TArrayByte(1024, 0));
}

// Each byte becomes two upper-case hex digits joined by commas, with no trailing comma; a null
// pointer with length 0 gives an empty string.
TEST(DumpBytes, TwoUpperCaseDigitsJoinedByCommas) {
    EXPECT_EQ(DumpBytes(HexBytes("0A 00 36 ff").data(), 4), "0A,00,36,FF");
    EXPECT_EQ(DumpBytes(nullptr, 0), "");
}

}  // namespace
