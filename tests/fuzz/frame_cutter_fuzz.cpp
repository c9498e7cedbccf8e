// Fuzz harness: the receive pass and its frame cutter (TRecvClass::ReadPort, TFrameCutter) fed an
// arbitrary byte stream in arbitrary pieces, on a suspended receive thread whose passes the
// harness runs itself.
//
// Input: a sequence of pieces, each a header byte and then the piece's bytes. Header bits 0-6
// give the piece's length (127: the length follows as two bytes, high byte first); bit 7 says
// the line goes quiet after the piece (passes run until one reads nothing, which judges the
// assembly). Without bit 7 one pass runs, and later pieces queue up behind what it left.
//
// Every pass is held against what the frame's own bytes say: a frame is handed over only by a
// pass that read nothing, only once its length byte says it is complete, and exactly as the
// bytes came; an incomplete frame is kept; the assembly is always the newest bytes read, none
// lost; no buffer changes its size. After the stream, a fresh exchange must still get a reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RecvClass.h"

namespace {

using fuzz::Require;
using Bytes = std::vector<std::uint8_t>;

// The line as the receive pass sees it; one thread only, like the harness.
class Line : public platform::SerialPort {
public:
    bool Open(const std::string&) override { return true; }
    bool Configure() override { return true; }
    bool IsOpen() const override { return true; }
    void Close() override {}
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
    bool QueuedCount(std::size_t& count) override {
        count = queue.size();
        return true;
    }
    bool PurgeReceive() override {
        queue.clear();
        return true;
    }
    bool Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override {
        got = std::min(max, queue.size());
        std::copy(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(got), buffer);
        read.insert(read.end(), queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(got));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(got));
        return true;
    }

    std::deque<std::uint8_t> queue;  // waiting to be read
    Bytes read;                      // every byte read so far, in order
};

enum class Expect { Wait, Drop, Deliver };

// What a quiet pass must do with assembly b: the frame starts FF and at least seven A5, a 00
// ends the A5 run, and the length byte behind it says where the frame ends (on an FF).
Expect Judge(const Bytes& b, std::size_t& len) {
    const std::size_t n = b.size();
    if (n < 13) return Expect::Wait;
    if (b[0] != 0xFF ||
        !std::all_of(b.begin() + 1, b.begin() + 8, [](auto x) { return x == 0xA5; }))
        return Expect::Drop;
    std::size_t i = 8;
    while (i < n && b[i] == 0xA5) ++i;
    if (i == n) return Expect::Wait;
    if (b[i] != 0x00) return Expect::Drop;
    if (i + 1 == n) return Expect::Wait;
    len = i + 4 + b[i + 1];
    if (len > n) return Expect::Wait;
    return b[len - 1] == 0xFF ? Expect::Deliver : Expect::Drop;
}

class Rig {
public:
    Rig() : recv_(true) {
        recv_.FPortHandle = &line_;
        recv_.FOnReceive = [this](const std::uint8_t* data, int len, bool& ok) {
            Require(ok == false, "the handler's OK comes in false");
            Require(line_.queue.empty() && line_.read.size() == readBeforePass_,
                    "a frame is handed over only by a pass that read nothing");
            Require(len >= 0 && static_cast<std::size_t>(len) <= kLinkBufferSize,
                    "a handed-over frame fits the frame buffer");
            Require(data == recv_.FCutter.FFrameBuf.data(), "the frame is the frame buffer's");
            delivered_.emplace_back(data, data + len);
            // Refuse every other frame, so that both outcomes of the handler are exercised.
            ok = ++handedOver_ % 2 == 1;
            accepted_ = ok;
        };
    }

    void Queue(const std::uint8_t* data, std::size_t n) {
        line_.queue.insert(line_.queue.end(), data, data + n);
    }
    bool LineQuiet() const { return line_.queue.empty(); }

    // One receive pass, checked against the state before it.
    void Pass() {
        const TFrameCutter& cutter = recv_.FCutter;
        const bool collecting = cutter.FCollecting;
        const std::size_t room = cutter.Room();
        const Bytes assembly = collecting ? Assembly() : Bytes{};
        const std::size_t queued = line_.queue.size();
        readBeforePass_ = line_.read.size();
        delivered_.clear();
        recv_.FListenEvent.Set();  // as the sender has it while waiting
        recv_.FReplyEvent.Reset();

        recv_.ReadPort();

        const std::size_t got = line_.read.size() - readBeforePass_;
        Require(
            recv_.FReadBuf.size() == kLinkBufferSize && cutter.FFrameBuf.size() == kLinkBufferSize,
            "the receive buffers keep their 1024 bytes");
        Require(
            cutter.FFrameLen >= 0 && static_cast<std::size_t>(cutter.FFrameLen) <= kLinkBufferSize,
            "the assembly never outgrows the frame buffer");
        if (queued > 2048) {
            Require(got == 0 && line_.queue.empty(), "an overfull queue is thrown away unread");
            Require(cutter.FCollecting == collecting && Assembly() == assembly,
                    "throwing the queue away leaves the assembly alone");
        } else if (queued > 0) {
            Require(got == std::min(queued, kLinkBufferSize), "a pass reads what is queued");
            Require(delivered_.empty(), "a pass that read bytes hands nothing over");
            const std::size_t kept = collecting && queued <= room ? assembly.size() : 0;
            Require(cutter.FCollecting && static_cast<std::size_t>(cutter.FFrameLen) == kept + got,
                    "bytes that fit are added to the assembly");
        } else {
            Require(got == 0, "nothing is read from a quiet line");
            std::size_t len = 0;
            const Expect expect = collecting ? Judge(assembly, len) : Expect::Wait;
            if (expect == Expect::Deliver) {
                Require(delivered_.size() == 1, "a complete frame is handed over once");
                Require(delivered_[0] == Bytes(assembly.begin(),
                                               assembly.begin() + static_cast<std::ptrdiff_t>(len)),
                        "the frame handed over is the assembly's first bytes, as far as its length "
                        "byte says");
                Require(!cutter.FCollecting, "a handed-over frame ends the assembly");
                Require(recv_.FReplyEvent.IsSet() == accepted_ &&
                            recv_.FListenEvent.IsSet() != accepted_,
                        "only an accepted frame stops listening and wakes the sender");
            } else {
                Require(delivered_.empty(), "only a complete frame is handed over");
                Require(!recv_.FReplyEvent.IsSet() && recv_.FListenEvent.IsSet(),
                        "no frame, no signal");
                if (expect == Expect::Wait)
                    Require(cutter.FCollecting == collecting && Assembly() == assembly,
                            "an incomplete frame is kept as it is");
                else
                    Require(!cutter.FCollecting, "an assembly that is no frame is dropped");
            }
        }
        if (cutter.FCollecting) {
            const Bytes now = Assembly();
            Require(now.size() <= line_.read.size() &&
                        std::equal(now.begin(), now.end(),
                                   line_.read.end() - static_cast<std::ptrdiff_t>(now.size())),
                    "the assembly is the newest bytes read, in order");
        }
    }

    // Passes until one finds the line quiet; that one judges the assembly.
    void PassesUntilQuiet() {
        while (!LineQuiet()) Pass();
        Pass();
    }

    // A new exchange begins as the sender begins one: forget the assembly, drop what is queued.
    void BeginExchange() {
        recv_.BeginExchange();
        line_.PurgeReceive();
    }
    const std::vector<Bytes>& Delivered() const { return delivered_; }

private:
    Bytes Assembly() const {
        const auto& c = recv_.FCutter;
        return Bytes(c.FFrameBuf.begin(), c.FFrameBuf.begin() + c.FFrameLen);
    }

    Line line_;
    TRecvClass recv_;
    std::size_t readBeforePass_ = 0;
    std::vector<Bytes> delivered_;  // by the latest pass
    bool accepted_ = false;
    std::size_t handedOver_ = 0;  // frames handed over by all passes
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig rig;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t header = data[at++];
        std::size_t n = header & 0x7F;
        if (n == 0x7F) {
            n = 0;
            for (int k = 0; k < 2 && at < size; ++k) n = n << 8 | data[at++];
        }
        n = std::min(n, size - at);
        rig.Queue(data + at, n);
        at += n;
        if (header & 0x80)
            rig.PassesUntilQuiet();
        else
            rig.Pass();
    }

    // Whatever the stream left, the next exchange gets its reply, even one that comes in two
    // pieces with a quiet pass between them.
    rig.BeginExchange();
    const Bytes reply = fuzz::ReplyFrame({0x0A, 0x00});
    rig.Queue(reply.data(), 7);
    rig.PassesUntilQuiet();
    Require(rig.Delivered().empty(), "half a reply is not handed over");
    rig.Queue(reply.data() + 7, reply.size() - 7);
    rig.PassesUntilQuiet();
    Require(rig.Delivered().size() == 1 && rig.Delivered()[0] == reply,
            "a fresh exchange gets its reply whatever came before");
    return 0;
}
