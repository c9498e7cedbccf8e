// Fuzz harness: the link's check of one reply frame (TCommClass::HandleRecvFrame) on arbitrary
// bytes. The input is the frame, its size the length handed over. Each verdict is held against
// the reply layout worked out here: a refused frame leaves the reply buffer as it was, a frame
// whose CRC fails leaves it all FF and never comes out accepted, and an accepted frame puts
// exactly its own payload at the start of the buffer and traces it once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CommObjClas.h"
#include "DebugOutput.h"
#include "FuzzSupport.h"
#include "LinkTestSupport.h"

namespace {

using fuzz::Require;

enum class Verdict {
    Refused,    // not a reply at all: the buffer stays as it was
    TooShort,   // a reply's frame, but under two bytes to check: refused, buffer kept or all FF
    CrcFailed,  // the buffer becomes all FF
    Accepted,
};

Verdict Judge(const std::uint8_t* d, std::size_t n) {
    if (n < 12 || n > kLinkBufferSize) return Verdict::Refused;
    if (d[0] != 0xFF || d[9] != 0x00 || d[n - 1] != 0xFF) return Verdict::Refused;
    if (!std::all_of(d + 1, d + 9, [](std::uint8_t b) { return b == 0xA5; }))
        return Verdict::Refused;
    if (d[11] != (d[10] ^ 0xFF)) return Verdict::Refused;
    if (n < 17) return Verdict::TooShort;
    const std::uint16_t carried = static_cast<std::uint16_t>(d[n - 3] << 8 | d[n - 2]);
    return fuzz::ReferenceCrc(d + 12, n - 15) == carried ? Verdict::Accepted : Verdict::CrcFailed;
}

bool AllFF(const TArrayByte& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xFF; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::DebugCapture trace;
    // Never opened: the link's receive thread stays idle, so the harness is the only caller of
    // the handler.
    static TCommClass link(std::make_unique<FakeSerialPort>(std::make_shared<FakeLine>()),
                           platform::SteadyClock());

    // Neither all 00 nor all FF, so that both "kept" and "filled" can be told apart.
    for (std::size_t i = 0; i < link.FRecvData.size(); ++i)
        link.FRecvData[i] = static_cast<std::uint8_t>(i * 7 + 3);
    link.FRecvLen = -1;
    const TArrayByte before = link.FRecvData;
    trace.Clear();

    bool ok = false;
    link.HandleRecvFrame(data, static_cast<int>(size), ok);

    const TArrayByte& after = link.FRecvData;
    Require(after.size() == kLinkBufferSize, "the reply buffer keeps its 1024 bytes");
    const auto lines = trace.Lines();
    switch (Judge(data, size)) {
        case Verdict::Refused:
            Require(!ok, "a refused frame is not accepted");
            Require(after == before, "a refused frame leaves the reply buffer unchanged");
            Require(lines.empty(), "a refused frame is not traced");
            break;
        case Verdict::TooShort:
            Require(!ok, "a frame too short for its CRC is not accepted");
            Require(after == before || AllFF(after), "a too-short frame leaves no payload");
            Require(lines.empty(), "a too-short frame is not traced");
            break;
        case Verdict::CrcFailed:
            Require(!ok, "a frame whose CRC fails is not accepted");
            Require(AllFF(after), "a CRC failure leaves the reply buffer all FF");
            Require(lines.empty(), "a CRC failure is not traced");
            break;
        case Verdict::Accepted: {
            Require(ok, "a well-formed reply is accepted");
            const std::size_t payload = size >= 19 ? size - 19 : 0;
            Require(link.FRecvLen == static_cast<int>(payload),
                    "the payload length is the frame's");
            Require(std::equal(data + 16, data + 16 + payload, after.begin()),
                    "the payload lands at the start of the reply buffer");
            Require(std::equal(after.begin() + static_cast<std::ptrdiff_t>(payload), after.end(),
                               before.begin() + static_cast<std::ptrdiff_t>(payload)),
                    "the bytes behind the payload keep what they held");
            Require(lines.size() == 1 && lines[0] == "接收指令：" + fuzz::HexDump(after.data(), 41),
                    "an accepted reply is traced once, with the first 41 bytes of the buffer");
            break;
        }
    }
    return 0;
}
