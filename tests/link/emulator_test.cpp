// The reader emulator seen from the program's side of the pty: plain POSIX calls on the slave,
// so that these tests hold whatever the link's own serial layer does.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommObjClas.h"
#include "ReaderEmulator.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// The program's end of the line: the pty slave opened raw, as a serial layer would.
class Port {
public:
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal. cfmakeraw
    // turns off echo and line processing, so bytes pass unchanged. On a failed open, fd_ stays -1,
    // which the tests check through fd().
    explicit Port(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int fd() const { return fd_; }

    // A failing ASSERT_EQ here ends only this method, not the test that called it.
    void Write(const TByteString& bytes) const {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // One read of whatever arrives first, or nothing within the timeout.
    TByteString ReadSome(std::chrono::milliseconds timeout) const {
        // A poll result of zero (time-out) or below (error) gives an empty string, and so does a
        // read of zero bytes or fewer.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        std::uint8_t buf[1024];
        const ssize_t n = read(fd_, buf, sizeof buf);
        return n > 0 ? TByteString(buf, buf + n) : TByteString{};
    }

    // Reads until count bytes have come or the timeout has passed.
    TByteString Read(std::size_t count, std::chrono::milliseconds timeout = 2000ms) const {
        TByteString got;
        // The time-out covers the whole loop; each poll waits only for the time that is left.
        const auto end = Clock::now() + timeout;
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buf[1024];
            // Asks for no more than the bytes still missing, so the bytes of a following frame
            // stay in the pty for the next read.
            const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // Reads one reply frame, sized by its length byte.
    TByteString ReadReply(std::chrono::milliseconds timeout = 2000ms) const {
        // The first 12 bytes end just after the length byte at index 10, and the rest is that
        // length plus one. A reply to 0A 00 has 08 there, so 9 more bytes follow, 21 in all. A
        // short head is returned as it came.
        TByteString head = Read(12, timeout);
        if (head.size() < 12) return head;
        TByteString rest = Read(head[10] + 1u, timeout);
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

private:
    int fd_ = -1;
};

TByteString Request(const char* payload) { return TCommClass::BuildFrame(HexBytes(payload), 0); }

class EmulatorTest : public ::testing::Test {
protected:
    // Sends a request and returns the payload of the reply (empty when none came).
    TByteString Exchange(const TByteString& payload) {
        port.Write(TCommClass::BuildFrame(payload, 0));
        const TByteString reply = port.ReadReply();
        // A reply payload starts at index 16 and is followed by three closing bytes, so a frame
        // shorter than 19 bytes counts as no reply. For 0A 00, the 21-byte frame yields bytes 16
        // and 17.
        if (reply.size() < 19) return {};
        return TByteString(reply.begin() + 16, reply.end() - 3);
    }

    ReaderEmulator reader;
    // Declared after reader, so the emulator exists before the port opens its slave, and it is
    // destroyed only after the port has closed.
    Port port{reader.SlavePath()};
};

TEST(ReplyFrame, MatchesTheReaderLayout) {
    // Reply frames carry eight A5 bytes, where the requests built by BuildFrame carry nine.
    EXPECT_EQ(ReaderEmulator::ReplyFrame(HexBytes("0A 00")),
              HexBytes("FF A5 A5 A5 A5 A5 A5 A5 A5 00 08 F7 00 00 FF FF 0A 00 17 0F FF"));
    EXPECT_EQ(ReaderEmulator::ReplyFrame({}),
              HexBytes("FF A5 A5 A5 A5 A5 A5 A5 A5 00 06 F9 00 00 FF FF FF FF FF"));
    // The length byte is the payload size plus six (none gives 06, 0A 00 gives 08), so a 250-byte
    // payload would need 256, and the call throws length_error.
    EXPECT_THROW(ReaderEmulator::ReplyFrame(TByteString(250, 0)), std::length_error);
}

TEST_F(EmulatorTest, AnswersTheProbeAndRecordsIt) {
    ASSERT_GE(port.fd(), 0);
    port.Write(Request("01 00"));
    const TByteString reply = port.ReadReply();
    // The probe 01 00 gets the three-byte payload 0A 00 00.
    EXPECT_EQ(reply, ReaderEmulator::ReplyFrame(HexBytes("0A 00 00")));

    // The link's own reply check accepts it.
    TCommClass link;
    bool ok = false;
    link.HandleRecvFrame(reply.data(), static_cast<int>(reply.size()), ok);
    EXPECT_TRUE(ok);
    EXPECT_THAT(TByteString(link.FRecvData.begin(), link.FRecvData.begin() + 3),
                ElementsAre(0x0A, 0x00, 0x00));

    EXPECT_THAT(reader.Frames(), ElementsAre(Request("01 00")));
    EXPECT_THAT(reader.Payloads(), ElementsAre(HexBytes("01 00")));
}

TEST_F(EmulatorTest, FindsRequestsBehindGarbageAndFalseStarts) {
    // Eight stray bytes, then a frame with a bad CRC, then two good frames, all sent as one
    // stream.
    TByteString stream = HexBytes("00 FF 13 FF A5 A5 A5 FF");  // garbage, then a false start
    const TByteString badCrc = [] {
        TByteString f = Request("38 00");
        f[f.size() - 2] ^= 1;
        return f;
    }();
    stream.insert(stream.end(), badCrc.begin(), badCrc.end());
    for (const char* p : {"01 00", "38 02"}) {
        const TByteString f = Request(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Split mid-frame: the cutter must wait for the rest.
    port.Write(TByteString(stream.begin(), stream.begin() + 20));
    // The first 20 bytes hold the eight stray bytes and only part of the damaged frame, so nothing
    // is recorded yet.
    EXPECT_FALSE(reader.WaitForRequests(1, 30ms));
    port.Write(TByteString(stream.begin() + 20, stream.end()));

    ASSERT_TRUE(reader.WaitForRequests(2, 2s));
    // The damaged frame is dropped rather than recorded, and the two good frames follow in order.
    EXPECT_THAT(reader.Payloads(), ElementsAre(HexBytes("01 00"), HexBytes("38 02")));
    TByteString both = ReaderEmulator::ReplyFrame(HexBytes("0A 00 00"));
    const TByteString second = ReaderEmulator::ReplyFrame(HexBytes("0A 00"));
    both.insert(both.end(), second.begin(), second.end());
    // Both replies arrive back to back; 38 02 gets the two-byte 0A 00.
    EXPECT_EQ(port.Read(both.size()), both);

    reader.ClearRecord();
    EXPECT_THAT(reader.Frames(), IsEmpty());
    // After ClearRecord, WaitForRequests counts from zero again.
    EXPECT_FALSE(reader.WaitForRequests(1, 20ms));
}

// Which of four probes get an answer: each probe carries its number, and the responder echoes
// it, so the replies that arrive name the requests they answer.
struct AnswerCase {
    const char* name;
    std::function<void(ReaderEmulator&)> cue;
    std::vector<std::uint8_t> answered;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerPattern : public EmulatorTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerPattern, OnlyTheExpectedRequestsAreAnswered) {
    // The reply echoes the request's second byte, which is the probe's number, as its third
    // payload byte.
    reader.SetResponder([](const TByteString& p) { return TByteString{0x0A, 0x00, p[1]}; });
    GetParam().cue(reader);
    for (std::uint8_t i = 1; i <= 4; ++i) {
        port.Write(TCommClass::BuildFrame({0x01, i}, 0));
        // Each request is recorded before the next one goes out, whether or not it gets an answer.
        ASSERT_TRUE(reader.WaitForRequests(i, 2s));
    }
    std::vector<std::uint8_t> answered;
    // A reply with a three-byte payload is 22 bytes long and carries the echoed number at index
    // 18. A shorter read, or 100 ms of silence, ends the loop.
    for (TByteString reply = port.ReadReply(100ms); reply.size() == 22;
         reply = port.ReadReply(100ms))
        answered.push_back(reply[18]);
    EXPECT_EQ(answered, GetParam().answered);
    EXPECT_EQ(reader.Frames().size(), 4u);  // unanswered requests are recorded all the same
}

// IgnoreNext(n) leaves the next n requests unanswered and answers the ones after them.
INSTANTIATE_TEST_SUITE_P(
    Cues, AnswerPattern,
    ::testing::Values(AnswerCase{"always", [](ReaderEmulator&) {}, {1, 2, 3, 4}},
                      AnswerCase{"silent", [](ReaderEmulator& r) { r.StaySilent(); }, {}},
                      AnswerCase{"silentThenNot",
                                 [](ReaderEmulator& r) {
                                     // Silence is switched off again before any request arrives,
                                     // so all four requests are answered.
                                     r.StaySilent();
                                     r.StaySilent(false);
                                 },
                                 {1, 2, 3, 4}},
                      AnswerCase{
                          "ignoreOne", [](ReaderEmulator& r) { r.IgnoreNext(1); }, {2, 3, 4}},
                      AnswerCase{"ignoreThree", [](ReaderEmulator& r) { r.IgnoreNext(3); }, {4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, ResponderCanDeferToTheBuiltInAnswers) {
    // A responder that returns nullopt hands the request back to the built-in answers.
    // SetResponder(nullptr) removes the responder, and with no card laid, the card request 30 01
    // gets 0B 00.
    reader.SetResponder([](const TByteString& p) -> std::optional<TByteString> {
        if (p[0] == 0x30) return HexBytes("0A 00");
        return std::nullopt;
    });
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0A 00"));
    EXPECT_EQ(Exchange(HexBytes("01 00")), HexBytes("0A 00 00"));
    reader.SetResponder(nullptr);
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0B 00"));  // no card on the reader
}

TEST_F(EmulatorTest, CorruptsTheCrcOfTheNextRepliesOnly) {
    // Each 21-byte reply to 38 00 goes through the link's own check: the first two fail and the
    // third passes.
    reader.CorruptCrcOfNext(2);
    TCommClass link;
    std::vector<bool> accepted;
    for (int i = 0; i < 3; ++i) {
        port.Write(Request("38 00"));
        const TByteString reply = port.ReadReply();
        ASSERT_EQ(reply.size(), 21u);
        bool ok = false;
        link.HandleRecvFrame(reply.data(), static_cast<int>(reply.size()), ok);
        accepted.push_back(ok);
    }
    EXPECT_THAT(accepted, ElementsAre(false, false, true));
}

TEST_F(EmulatorTest, SendsBytesAheadOfTheNextReplyOnly) {
    // Both queued sends go out in order ahead of the one reply; the exchange after that comes back
    // clean.
    const TByteString stale = ReaderEmulator::ReplyFrame(HexBytes("36 00 01 02 03 04"));
    reader.SendBeforeNextReply(HexBytes("13 37"));
    reader.SendBeforeNextReply(stale);
    port.Write(Request("38 03"));
    TByteString expected = HexBytes("13 37");
    expected.insert(expected.end(), stale.begin(), stale.end());
    const TByteString reply = ReaderEmulator::ReplyFrame(HexBytes("0A 00"));
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(port.Read(expected.size()), expected);

    EXPECT_EQ(Exchange(HexBytes("38 03")), HexBytes("0A 00"));
}

TEST_F(EmulatorTest, AnswersInPiecesWithQuietGaps) {
    // Three pieces with an 80 ms gap between each pair, so the whole reply cannot arrive before
    // 160 ms have passed.
    reader.AnswerInPieces(3, 80ms);
    const auto sent = Clock::now();
    port.Write(Request("01 00"));
    TByteString all;
    std::vector<std::size_t> ends;  // where each read ended
    while (all.size() < 22) {
        const TByteString got = port.ReadSome(2s);
        if (got.empty()) break;
        all.insert(all.end(), got.begin(), got.end());
        ends.push_back(all.size());
    }
    EXPECT_EQ(all, ReaderEmulator::ReplyFrame(HexBytes("0A 00 00")));
    EXPECT_GE(Clock::now() - sent, 160ms);
    // 22 bytes in three pieces of 8, 7 and 7. A read may take in more than one piece when this
    // thread runs late, but never stops inside one, and never sees all at once.
    EXPECT_THAT(ends, ::testing::Each(::testing::AnyOf(8u, 15u, 22u)));
    EXPECT_GE(ends.size(), 2u);
}

TEST_F(EmulatorTest, AnswersAfterTheDelay) {
    reader.AnswerAfter(150ms);
    const auto sent = Clock::now();
    EXPECT_EQ(Exchange(HexBytes("38 00")), HexBytes("0A 00"));
    EXPECT_GE(Clock::now() - sent, 150ms);
}

TEST_F(EmulatorTest, PacesBytesAtTheLineRate) {
    reader.PaceAt9600Baud();
    const auto sent = Clock::now();
    EXPECT_EQ(Exchange(HexBytes("38 00")), HexBytes("0A 00"));
    // 21 bytes: the last one leaves 20 byte times after the first.
    EXPECT_GE(Clock::now() - sent, 20 * ReaderEmulator::kByteTimeAt9600);
}

TEST_F(EmulatorTest, SendsRawBytesAtOnce) {
    // Send writes raw bytes with no framing and records nothing.
    reader.Send(HexBytes("00 11 22"));
    EXPECT_EQ(port.Read(3), HexBytes("00 11 22"));
    EXPECT_THAT(reader.Frames(), IsEmpty());
}

TEST(Emulator, NothingEchoesBackBeforeTheProgramOpensThePort) {
    ReaderEmulator reader;
    // A request frame written by the reader itself: an echo would come back to it as a request.
    reader.Send(Request("01 00"));
    // Before the slave is opened, the emulator sees none of its own bytes as a request.
    EXPECT_FALSE(reader.WaitForRequests(1, 50ms));
    Port port(reader.SlavePath());
    // Once the slave is open, the port reads the 22-byte request frame the emulator sent: 17 head
    // bytes, two payload bytes and three closing bytes.
    EXPECT_EQ(port.Read(22), Request("01 00"));
}

TEST(Emulator, ProgramCanCloseAndReopenThePort) {
    ReaderEmulator reader;
    { Port first(reader.SlavePath()); }
    Port again(reader.SlavePath());
    again.Write(Request("01 00"));
    EXPECT_EQ(again.ReadReply(), ReaderEmulator::ReplyFrame(HexBytes("0A 00 00")));
}

TEST_F(EmulatorTest, VanishingLooksLikeAnUnpluggedAdapter) {
    reader.Vanish();
    const TByteString probe = Request("01 00");
    errno = 0;
    // After Vanish, write and the FIONREAD query both fail with EIO, and read returns 0.
    EXPECT_EQ(write(port.fd(), probe.data(), probe.size()), -1);
    EXPECT_EQ(errno, EIO);
    int queued = 0;
    errno = 0;
    EXPECT_EQ(ioctl(port.fd(), FIONREAD, &queued), -1);
    EXPECT_EQ(errno, EIO);
    std::uint8_t byte = 0;
    EXPECT_EQ(read(port.fd(), &byte, 1), 0);

    reader.Vanish();              // a second time returns at once,
    reader.Send(HexBytes("01"));  // and so does a Send with no line left to write to
}

// --- Cards ------------------------------------------------------------------------------------

constexpr TCardSerial kSerial = 0x12345678;
// The serial reply: status 36, a zero byte, then 0x12345678 low byte first.
const std::string kSerialReply = "36 00 78 56 34 12";
const std::string kFactory = "FF FF FF FF FF FF";
const std::string kPackage = "A1 B2 C3 00 D4 E5";  // a 00 byte is an ordinary key byte
const std::string kWrongKey = "01 02 03 04 05 06";
// A trailer write with the package key, as the program prepares a sector.
std::string WriteTrailer(const char* block) {
    // Payload 34, the block, the package key as key A, access bytes FF 07 80, then 69 and six zero
    // bytes of key B: 18 bytes in all.
    return std::string("34 ") + block + " " + kPackage + " FF 07 80 69 00 00 00 00 00 00";
}
std::string Auth(const char* block, const std::string& key) {
    return std::string("32 ") + block + " " + key;
}

// A hex string that is not exactly six bytes throws, so a malformed key constant stops the test
// rather than being padded.
CardKey Key(const std::string& hex) {
    const TByteString b = HexBytes(hex);
    if (b.size() != 6) throw std::invalid_argument("a key has six bytes: " + hex);
    CardKey k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// The throws show that the card has 16 sectors of four blocks, 64 blocks in all; data blocks start
// zeroed.
TEST(EmulatedCard, NewCardsCarryTheTransportTrailer) {
    const EmulatedCard card(7);
    EXPECT_EQ(card.Serial(), 7u);
    const CardBlock transport = SectorTrailer::Transport().ToBlock();
    EXPECT_EQ(TByteString(transport.begin(), transport.end()),
              HexBytes(kFactory + " FF 07 80 69 " + kFactory));
    for (int sector = 0; sector < EmulatedCard::kSectors; ++sector) {
        EXPECT_EQ(card.Trailer(sector), SectorTrailer::Transport()) << sector;
        EXPECT_TRUE(card.KeyAOpens(sector, Key(kFactory))) << sector;
        EXPECT_EQ(card.Block(sector * 4), CardBlock{}) << sector;
    }
    EXPECT_THROW(card.Trailer(16), std::out_of_range);
    EXPECT_THROW(card.Block(64), std::out_of_range);
}

TEST(EmulatedCard, TrailerFieldsKeepTheirPlaces) {
    SectorTrailer t;
    t.keyA = Key("01 02 03 04 05 06");
    t.accessBits = {0x07, 0x08, 0x09};
    t.generalPurpose = 0x0A;
    t.keyB = Key("0B 0C 0D 0E 0F 10");
    const CardBlock b = t.ToBlock();
    EXPECT_EQ(TByteString(b.begin(), b.end()),
              HexBytes("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"));
    // FromBlock reverses ToBlock field for field.
    EXPECT_EQ(SectorTrailer::FromBlock(b), t);

    EmulatedCard card(1);
    card.SetTrailer(15, t);
    // Sector 15's trailer is block 63, the last of its four blocks.
    EXPECT_EQ(card.Block(63), b);
    EXPECT_TRUE(card.KeyAOpens(15, t.keyA));
    // Key A of sector 15 does not open sector 14, which still has the transport trailer.
    EXPECT_FALSE(card.KeyAOpens(14, t.keyA));
}

// A sequence of requests and the reply payloads they get, on a new card (or on no card).
struct CardCase {
    const char* name;
    bool card;
    std::vector<std::pair<std::string, std::string>> steps;  // request payload, reply payload
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class CardSequence : public EmulatorTest, public ::testing::WithParamInterface<CardCase> {};

// The steps run in order against one reader, so each step sees the state the earlier steps left.
TEST_P(CardSequence, AnswersAsAReaderWould) {
    if (GetParam().card) reader.LayCard(EmulatedCard(kSerial));
    std::size_t step = 0;
    for (const auto& [request, reply] : GetParam().steps)
        EXPECT_EQ(Exchange(HexBytes(request)), HexBytes(reply))
            << "step " << step++ << ": " << request;
}

// Block numbers are one byte: 08 and 0A lie in sector 2, whose trailer is 0B, and 3C lies in
// sector 15, whose trailer is 3F. The cases show that a refused authentication unselects the card
// until 30 01 and then 31 00 arrive, in that order. They also show that such a refusal voids an
// earlier success, that only the sector authenticated last may be written and only at its trailer,
// and that block 40 lies beyond the card.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardSequence,
    ::testing::Values(CardCase{"factoryKeyThenPackageKey",
                               true,
                               {{Auth("08", kFactory), "0A 00"},
                                {WriteTrailer("0B"), "0A 00"},
                                {Auth("08", kFactory), "0B 00"},
                                {"30 01", "0A 00"},
                                {"31 00", kSerialReply},
                                {Auth("08", kPackage), "0A 00"},
                                {WriteTrailer("0B"), "0A 00"}}},
                      CardCase{"anyBlockOfTheSectorOpensIt",
                               true,
                               {{Auth("0A", kFactory), "0A 00"}, {WriteTrailer("0B"), "0A 00"}}},
                      CardCase{"failedAuthenticationUnselectsTheCard",
                               true,
                               {{Auth("08", kWrongKey), "0B 00"},
                                {Auth("08", kFactory), "0B 00"},
                                {"30 01", "0A 00"},
                                {Auth("08", kFactory),
                                 "0B 00"},  // 31 00 is still missing, and this fails
                                {"30 01", "0A 00"},
                                {"31 00", kSerialReply},
                                {Auth("08", kFactory), "0A 00"}}},
                      CardCase{"serialBeforeCardRequestDoesNotReselect",
                               true,
                               {{Auth("08", kWrongKey), "0B 00"},
                                {"31 00", kSerialReply},
                                {"30 01", "0A 00"},
                                {Auth("08", kFactory), "0B 00"}}},
                      CardCase{"writeNeedsAnAuthentication", true, {{WriteTrailer("0B"), "0B 00"}}},
                      CardCase{"writeOnlyTheAuthenticatedSector",
                               true,
                               {{Auth("08", kFactory), "0A 00"},
                                {WriteTrailer("0F"), "0B 00"},
                                {WriteTrailer("07"), "0B 00"},
                                {WriteTrailer("0B"), "0A 00"}}},
                      CardCase{"writeOnlyTrailerBlocks",
                               true,
                               {{Auth("08", kFactory), "0A 00"},
                                {WriteTrailer("08"), "0B 00"},
                                {WriteTrailer("0A"), "0B 00"}}},
                      CardCase{"failureSinceTheAuthenticationBlocksTheWrite",
                               true,
                               {{Auth("08", kFactory), "0A 00"},
                                {Auth("0C", kWrongKey), "0B 00"},
                                {"30 01", "0A 00"},
                                {"31 00", kSerialReply},
                                {WriteTrailer("0B"), "0B 00"}}},
                      CardCase{"latestAuthenticationCounts",
                               true,
                               {{Auth("08", kFactory), "0A 00"},
                                {Auth("3C", kFactory), "0A 00"},
                                {WriteTrailer("0B"), "0B 00"},
                                {WriteTrailer("3F"), "0A 00"}}},
                      CardCase{"noBlocksBeyondTheCard",
                               true,
                               {{Auth("40", kFactory), "0B 00"}, {Auth("FC", kFactory), "0B 00"}}},
                      CardCase{"noCard",
                               false,
                               {{"30 01", "0B 00"},
                                {"31 00", "0B 00"},
                                {Auth("08", kFactory), "0B 00"},
                                {WriteTrailer("0B"), "0B 00"},
                                {"01 00", "0A 00 00"},
                                {"38 00", "0A 00"}}},
                      CardCase{"probeSignalsAndStrangers",
                               true,
                               {{"01 00", "0A 00 00"},
                                {"38 00", "0A 00"},
                                {"38 02", "0A 00"},
                                {"38 03", "0A 00"},
                                {"30 00", "0B 00"},
                                {"33 00", "0B 00"},
                                {"32 08 FF FF", "0B 00"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every test in this fixture starts with one card laid on the reader.
class CardOnReader : public EmulatorTest {
protected:
    CardOnReader() { reader.LayCard(EmulatedCard(kSerial)); }
};

TEST_F(CardOnReader, TrailerWriteRekeysOnlyItsSector) {
    // Block 38 lies in sector 14, whose trailer is 3B. Sector 15 keeps the transport trailer, and
    // block 56, the first block of sector 14, stays zero.
    ASSERT_EQ(Exchange(HexBytes(Auth("38", kFactory))), HexBytes("0A 00"));
    ASSERT_EQ(Exchange(HexBytes(WriteTrailer("3B"))), HexBytes("0A 00"));
    SectorTrailer expected;
    expected.keyA = Key(kPackage);
    expected.accessBits = {0xFF, 0x07, 0x80};
    expected.generalPurpose = 0x69;
    expected.keyB = Key("00 00 00 00 00 00");
    EXPECT_EQ(reader.TrailerOf(14), expected);
    EXPECT_TRUE(reader.KeyOpens(14, Key(kPackage)));
    EXPECT_FALSE(reader.KeyOpens(14, Key(kFactory)));
    EXPECT_EQ(reader.TrailerOf(15), SectorTrailer::Transport());
    EXPECT_EQ(reader.CardOnReader()->Block(56), CardBlock{});
}

TEST_F(CardOnReader, FailedWriteLeavesTheCardAsItWas) {
    // Only the first write fails. The authentication still holds, so the second write goes through
    // without a new one.
    reader.FailNextWrite();
    ASSERT_EQ(Exchange(HexBytes(Auth("08", kFactory))), HexBytes("0A 00"));
    EXPECT_EQ(Exchange(HexBytes(WriteTrailer("0B"))), HexBytes("0B 00"));
    EXPECT_EQ(reader.TrailerOf(2), SectorTrailer::Transport());
    EXPECT_EQ(Exchange(HexBytes(WriteTrailer("0B"))), HexBytes("0A 00"));
    EXPECT_TRUE(reader.KeyOpens(2, Key(kPackage)));
}

TEST_F(CardOnReader, CardLiftedWhenTheWriteArrives) {
    // The card leaves the reader as the 34 write command arrives, so its trailer stays untouched
    // and the next card request finds no card.
    reader.LiftCardOn(0x34);
    ASSERT_EQ(Exchange(HexBytes(Auth("08", kFactory))), HexBytes("0A 00"));
    EXPECT_EQ(Exchange(HexBytes(WriteTrailer("0B"))), HexBytes("0B 00"));
    EXPECT_FALSE(reader.CardOnReader().has_value());
    ASSERT_TRUE(reader.LastLiftedCard().has_value());
    EXPECT_EQ(reader.LastLiftedCard()->Trailer(2), SectorTrailer::Transport());
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0B 00"));
}

TEST_F(CardOnReader, CueWaitsForTheNthRequestOfItsCommand) {
    // The second 30 01 lifts the card; the first one and the serial read between them are answered
    // normally.
    reader.LiftCardOn(0x30, 2);
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0A 00"));
    EXPECT_EQ(Exchange(HexBytes("31 00")), HexBytes(kSerialReply));
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0B 00"));
}

TEST_F(CardOnReader, ClearedCueNeverFires) {
    reader.LiftCardOn(0x30, 2);
    reader.ClearCardCues();
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0A 00"));
    EXPECT_EQ(Exchange(HexBytes("30 01")), HexBytes("0A 00"));
    EXPECT_TRUE(reader.CardOnReader().has_value());
}

TEST_F(CardOnReader, CardSwappedBeforeTheWriteKeepsBothCardsIntact) {
    // The swap happens when the write arrives, so the write meets the new card, which was never
    // authenticated; neither card's sector 2 changes.
    reader.SwapCardOn(0x34, EmulatedCard(0xCAFE));
    ASSERT_EQ(Exchange(HexBytes(Auth("08", kFactory))), HexBytes("0A 00"));
    // The other card was never authenticated.
    EXPECT_EQ(Exchange(HexBytes(WriteTrailer("0B"))), HexBytes("0B 00"));
    EXPECT_EQ(reader.TrailerOf(2), SectorTrailer::Transport());
    EXPECT_EQ(reader.LastLiftedCard()->Trailer(2), SectorTrailer::Transport());
    // 0xCAFE is read back low byte first, as FE CA 00 00.
    EXPECT_EQ(Exchange(HexBytes("31 00")), HexBytes("36 00 FE CA 00 00"));
}

TEST_F(CardOnReader, LayingACardStartsItSelectedAndUnauthenticated) {
    ASSERT_EQ(Exchange(HexBytes(Auth("08", kWrongKey))), HexBytes("0B 00"));
    // SwapCard returns the card it replaced, here the one the fixture laid.
    std::optional<EmulatedCard> card = reader.SwapCard(EmulatedCard(0xBEEF));
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->Serial(), kSerial);
    EXPECT_EQ(Exchange(HexBytes(Auth("08", kFactory))), HexBytes("0A 00"));  // the new card

    // Swapped back between authentication and write: the write finds an unauthenticated card.
    reader.SwapCard(*card);
    // LastLiftedCard is the card most recently taken off the reader, here 0xBEEF.
    EXPECT_EQ(Exchange(HexBytes(WriteTrailer("0B"))), HexBytes("0B 00"));
    EXPECT_EQ(reader.LastLiftedCard()->Serial(), 0xBEEFu);

    // Lifting from an empty reader gives nothing. With no card, TrailerOf throws logic_error,
    // while KeyOpens just answers false.
    ASSERT_TRUE(reader.LiftCard().has_value());
    EXPECT_FALSE(reader.LiftCard().has_value());
    EXPECT_THROW(reader.TrailerOf(2), std::logic_error);
    EXPECT_FALSE(reader.KeyOpens(2, Key(kFactory)));
}

}  // namespace
