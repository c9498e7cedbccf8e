// Fuzz harness: the reader commands' judging of their replies, end to end through the link's
// own exchange, receive thread, frame cutter and reply check, on a port double that answers
// each request with the reply the input describes.
//
// Input: up to 16 steps, each a step byte, a payload length byte (taken modulo 250) and the
// payload's bytes. Step bits 0-2 pick the command (CheckReader, CardPresent, ReadCardSerial,
// AuthSector, WriteSectorKey, SendCtrl00, SendCtrl02, SendCtrl03); bits 3-4 the reply: 0 a
// well-formed reply, 1 the same with its CRC damaged by the byte behind the payload, 2 none at
// all, 3 a well-formed reply whose code and address are the four bytes before the payload;
// bit 5 runs AuthSector with authentication switched off. Steps share one link, so later
// commands see what earlier replies left in the reply buffer.
//
// The harness keeps its own model of the reply buffer: 1024 zero bytes at first, each valid
// payload copied to its start, all FF after a reply whose CRC fails, untouched otherwise. The
// link's buffer must match the model after every step. Each result is held against the
// command's test: the probe's on byte 2 of the modelled buffer, whatever its reply's length;
// every other command's on the payload its reply carried, where a reply too short for the test
// never counts. A reply whose CRC fails never reaches a command as valid, and silence is a
// failure.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommObjClas.h"
#include "DebugOutput.h"
#include "FuzzSupport.h"

namespace {

using fuzz::Require;
using Bytes = std::vector<std::uint8_t>;

// The reader's side of the line: each request written gets the armed reply queued behind it.
// Written by the sender's thread, read by the link's receive thread.
class ReplyingPort : public platform::SerialPort {
public:
    bool Open(const std::string&) override {
        std::lock_guard lock(mutex_);
        open_ = true;
        return true;
    }
    bool Configure() override { return true; }
    bool IsOpen() const override {
        std::lock_guard lock(mutex_);
        return open_;
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    bool Write(const std::uint8_t*, std::size_t) override {
        std::lock_guard lock(mutex_);
        if (!open_ || failWrites_) return false;
        ++writes_;
        rx_.insert(rx_.end(), armed_.begin(), armed_.end());
        armed_.clear();
        quietQueries_ = 0;
        return true;
    }
    bool QueuedCount(std::size_t& count) override {
        std::lock_guard lock(mutex_);
        count = rx_.size();
        if (count == 0) ++quietQueries_;
        return open_;
    }
    bool PurgeReceive() override {
        std::lock_guard lock(mutex_);
        rx_.clear();
        return open_;
    }
    bool Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override {
        std::lock_guard lock(mutex_);
        got = std::min(max, rx_.size());
        std::copy(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got), buffer);
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got));
        return open_;
    }

    // The answer to the next request (none when empty).
    void Arm(Bytes reply) {
        std::lock_guard lock(mutex_);
        armed_ = std::move(reply);
    }
    void FailWrites() {
        std::lock_guard lock(mutex_);
        failWrites_ = true;
    }
    int Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // Passes since the latest request that found nothing queued. From the second on, the pass
    // before has judged everything the reply held.
    int QuietQueries() const {
        std::lock_guard lock(mutex_);
        return quietQueries_;
    }

private:
    mutable std::mutex mutex_;
    bool open_ = false;
    bool failWrites_ = false;
    std::deque<std::uint8_t> rx_;
    Bytes armed_;
    int writes_ = 0;
    int quietQueries_ = 0;
};

// Time stands still while the receive thread may yet hand the reply over; once it has judged
// all of it and no accepted reply waits for the sender, every reading leaps past the reply
// time-out. So an exchange ends at once either way, and always the same way for one input.
class JudgedClock : public platform::Clock {
public:
    explicit JudgedClock(const ReplyingPort& port) : port_(port) {}
    void Watch(const TRecvClass& recv) { recv_ = &recv; }
    time_point Now() const override {
        const TRecvClass* recv = recv_.load();
        if (recv != nullptr && port_.QuietQueries() >= 2 && !recv->FReplyEvent.IsSet())
            now_ += std::chrono::seconds(3).count() * 1'000'000'000LL;
        return time_point(duration(now_.load()));
    }

private:
    const ReplyingPort& port_;
    std::atomic<const TRecvClass*> recv_{nullptr};
    mutable std::atomic<long long> now_{0};
};

enum class Command : std::uint8_t {
    CheckReader,
    CardPresent,
    ReadCardSerial,
    AuthSector,
    WriteSectorKey,
    SendCtrl00,
    SendCtrl02,
    SendCtrl03,
};

enum class Reply : std::uint8_t { WellFormed, CrcDamaged, Silence, OtherCodeAddr };

// The command's test on the payload that its reply carried, and on the modelled reply buffer
// with that payload in it.
bool Passes(Command c, const Bytes& p, const Bytes& buffer) {
    switch (c) {
        case Command::CheckReader:
            return buffer[2] == 0x00;
        case Command::ReadCardSerial:
            return p.size() >= 6 && p[0] == 0x36 && p[1] == 0x00;
        default:
            return p.size() >= 2 && p[0] == 0x0A && p[1] == 0x00;
    }
}

constexpr TCardSerial kUntouched = 0x5EED5EED;

bool Run(TCommClass& link, Command c, bool needAuth, TCardSerial& serial) {
    switch (c) {
        case Command::CheckReader:
            return link.CheckReader();
        case Command::CardPresent:
            return link.CardPresent();
        case Command::ReadCardSerial:
            return link.ReadCardSerial(serial);
        case Command::AuthSector:
            link.FSector = 14;
            link.FKey = Bytes(6, 0xFF);
            link.FNeedAuth = needAuth;
            return link.AuthSector();
        case Command::WriteSectorKey:
            link.FSector = 15;
            return link.WriteSectorKey({0x12, 0x00, 0x34, 0x00, 0x56, 0x00});
        case Command::SendCtrl00:
            return link.SendCtrl00();
        case Command::SendCtrl02:
            return link.SendCtrl02();
        case Command::SendCtrl03:
            return link.SendCtrl03();
    }
    return false;
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes Take(std::size_t n) {
        n = std::min(n, size_ - at_);
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::DebugCapture quiet;  // keeps the frame traces off the fuzzer's output
    quiet.Clear();

    auto owned = std::make_unique<ReplyingPort>();
    ReplyingPort& port = *owned;
    JudgedClock clock(port);
    TCommClass link(std::move(owned), clock);
    clock.Watch(link.RecvThread());
    Require(link.Open("com1"), "the port double opens");
    link.SetRetryCount(1);

    Bytes model(kLinkBufferSize, 0x00);
    Input in(data, size);
    for (int step = 0; step < 16 && !in.Empty(); ++step) {
        const std::uint8_t s = in.Byte();
        const auto command = static_cast<Command>(s & 0x07);
        const auto reply = static_cast<Reply>((s >> 3) & 0x03);
        const bool needAuth = !(command == Command::AuthSector && (s & 0x20));
        const std::size_t length = in.Byte() % 250;
        std::array<std::uint8_t, 4> codeAddr = fuzz::kPlainCodeAddr;
        if (reply == Reply::OtherCodeAddr)
            for (auto& b : codeAddr) b = in.Byte();
        const Bytes payload = in.Take(length);
        Bytes frame = fuzz::ReplyFrame(payload, codeAddr);
        if (reply == Reply::CrcDamaged) frame[frame.size() - 2] ^= in.Byte() | 0x01;
        port.Arm(reply == Reply::Silence ? Bytes{} : frame);

        const int writesBefore = port.Writes();
        TCardSerial serial = kUntouched;
        const bool result = Run(link, command, needAuth, serial);
        port.Arm({});

        const TArrayByte& after = link.FRecvData;
        Require(after.size() == kLinkBufferSize, "the reply buffer keeps its 1024 bytes");
        if (!needAuth) {
            Require(result, "authentication switched off succeeds");
            Require(port.Writes() == writesBefore, "authentication switched off sends nothing");
            Require(std::equal(after.begin(), after.end(), model.begin()),
                    "authentication switched off leaves the reply buffer alone");
            continue;
        }
        Require(port.Writes() == writesBefore + 1, "a command is one request");
        switch (reply) {
            case Reply::Silence:
                Require(!result, "a command without a reply fails");
                Require(std::equal(after.begin(), after.end(), model.begin()),
                        "silence leaves the reply buffer alone");
                break;
            case Reply::CrcDamaged:
                std::fill(model.begin(), model.end(), 0xFF);
                Require(!result, "a reply whose CRC fails never counts as a success");
                Require(std::equal(after.begin(), after.end(), model.begin()),
                        "a reply whose CRC fails leaves the reply buffer all FF");
                break;
            case Reply::WellFormed:
            case Reply::OtherCodeAddr:
                std::copy(payload.begin(), payload.end(), model.begin());
                Require(link.FRecvLen == static_cast<int>(payload.size()),
                        "the reply's payload length is recorded");
                Require(std::equal(after.begin(), after.end(), model.begin()),
                        "the reply's payload is at the start of the reply buffer, and the bytes "
                        "behind it keep what they held");
                Require(result == Passes(command, payload, model),
                        "the command judges its reply as the reader expects");
                break;
        }
        if (command == Command::ReadCardSerial) {
            const TCardSerial expected =
                result ? static_cast<TCardSerial>(payload[2] | payload[3] << 8 | payload[4] << 16 |
                                                  static_cast<TCardSerial>(payload[5]) << 24)
                       : kUntouched;
            Require(serial == expected, "the serial is the reply's, and is kept on a failure");
        }
    }

    port.FailWrites();  // the close signal of the link's destructor then ends at once
    return 0;
}
