// The reader emulator's pty, thread, request cutter and reply scheduling.
#include "ReaderEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "CrcUnit.h"
#include "TestSupport.h"

namespace {

constexpr std::uint8_t kStart = 0xFF;
constexpr std::uint8_t kFill = 0xA5;
constexpr std::uint8_t kPreambleEnd = 0x00;
constexpr std::uint8_t kTail = 0xFF;
constexpr std::size_t kRequestFill = 9;
// A request frame is these 13 header bytes, then L bytes (code, address, payload, big-endian CRC),
// then one tail byte; a request of L = 8 is 13 + 8 + 1 = 22 bytes long.
constexpr std::size_t kRequestHeader = 13;  // FF, nine A5, 00, L, L xor FF
// Because L is at least 7, every request carries at least one payload byte, so payload[0] is
// always there for HandleRequest and the built-in answers.
constexpr std::size_t kMinRequestLen = 7;   // code 2 + address 2 + payload >= 1 + CRC 2
constexpr std::size_t kMaxPayload = 249;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// CRC over the given bytes only, passing the length twice as CalcCrc takes it.
std::uint16_t CrcOf(const std::uint8_t* data, std::size_t len) {
    return CalcCrc({data, len}, static_cast<int>(len));
}

// Cuts complete requests off the front of buf. Bytes that cannot start a request are dropped
// one at a time, so a request hidden behind garbage or behind a false start is still found.
void CutRequests(TByteString& buf, std::vector<TByteString>& out) {
    // `at` counts bytes consumed; only at the end is the front of buf erased in one go, so a
    // partly arrived request stays in buf for the next read.
    std::size_t at = 0;
    auto drop = [&] { ++at; };
    while (at < buf.size()) {
        const std::uint8_t* p = buf.data() + at;
        const std::size_t have = buf.size() - at;
        if (p[0] != kStart) {
            drop();
            continue;
        }
        // Check whatever of the fixed preamble has arrived, so garbage is dropped early.
        bool bad = false;
        // Checks indices 1 to 10 (at most 11 bytes): bytes 1 to 9 must be A5 and byte 10 must be
        // 00; a prefix that has only partly arrived is checked as far as it goes.
        for (std::size_t i = 1; i < std::min(have, kRequestHeader - 2) && !bad; ++i)
            bad = p[i] != (i <= kRequestFill ? kFill : kPreambleEnd);
        // Byte 11 is L and byte 12 must be its complement, so a length of 0x07 needs 0xF8 behind
        // it.
        if (!bad && have >= kRequestHeader)
            bad = p[12] != static_cast<std::uint8_t>(p[11] ^ 0xFF) || p[11] < kMinRequestLen;
        if (bad) {
            drop();
            continue;
        }
        // A frame that is valid so far but incomplete ends the scan and waits for more bytes.
        if (have < kRequestHeader) break;
        const std::size_t len = p[11];
        const std::size_t total = kRequestHeader + len + 1;
        if (have < total) break;
        // With L = 7 the CRC sits at offsets 18 and 19 and the tail at 20; the CRC covers the L -
        // 2 bytes from offset 13.
        const std::size_t crcAt = kRequestHeader + len - 2;
        const auto carried = static_cast<std::uint16_t>(p[crcAt] << 8 | p[crcAt + 1]);
        // A bad tail or CRC drops only the leading FF, so a real request starting inside this
        // false one is still found.
        if (p[total - 1] != kTail || CrcOf(p + kRequestHeader, len - 2) != carried) {
            drop();
            continue;
        }
        out.emplace_back(p, p + total);
        at += total;
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
}

TByteString PayloadOf(const TByteString& frame) {
    // Behind the header: code (2) and address (2); in front of the tail: CRC (2).
    return TByteString(frame.begin() + kRequestHeader + 4, frame.end() - 3);
}

// Reply payloads for success and refusal, passed to ReplyFrame like any other answer.
const TByteString kOk{0x0A, 0x00};
const TByteString kRefused{0x0B, 0x00};
constexpr std::uint8_t kSerialStatus = 0x36;

// Accepts only 0 to limit - 1 and throws std::out_of_range for anything else.
void CheckIndex(int value, int limit, const char* what) {
    if (value < 0 || value >= limit) throw std::out_of_range(what);
}

}  // namespace

// Both keys all FF, with these access bits and general-purpose byte; every sector of a new
// EmulatedCard gets this trailer.
SectorTrailer SectorTrailer::Transport() {
    SectorTrailer t;
    t.keyA.fill(0xFF);
    t.accessBits = {0xFF, 0x07, 0x80};
    t.generalPurpose = 0x69;
    t.keyB.fill(0xFF);
    return t;
}

SectorTrailer SectorTrailer::FromBlock(const CardBlock& block) {
    SectorTrailer t;
    // Block layout: bytes 0–5 key A, 6–8 access bits, 9 general purpose, 10–15 key B; ToBlock
    // writes the same layout back.
    auto at = block.begin();
    std::copy_n(at, 6, t.keyA.begin());
    std::copy_n(at + 6, 3, t.accessBits.begin());
    t.generalPurpose = block[9];
    std::copy_n(at + 10, 6, t.keyB.begin());
    return t;
}

CardBlock SectorTrailer::ToBlock() const {
    CardBlock block{};
    auto at = std::copy(keyA.begin(), keyA.end(), block.begin());
    at = std::copy(accessBits.begin(), accessBits.end(), at);
    *at++ = generalPurpose;
    std::copy(keyB.begin(), keyB.end(), at);
    return block;
}

EmulatedCard::EmulatedCard(TCardSerial serial) : serial_(serial) {
    for (int sector = 0; sector < kSectors; ++sector)
        SetTrailer(sector, SectorTrailer::Transport());
}

SectorTrailer EmulatedCard::Trailer(int sector) const {
    CheckIndex(sector, kSectors, "no such sector");
    // The trailer is the fourth block of its sector, so sector 2's trailer is block 11.
    return SectorTrailer::FromBlock(blocks_[static_cast<std::size_t>(sector * 4 + 3)]);
}

void EmulatedCard::SetTrailer(int sector, const SectorTrailer& trailer) {
    CheckIndex(sector, kSectors, "no such sector");
    blocks_[static_cast<std::size_t>(sector * 4 + 3)] = trailer.ToBlock();
}

// Only key A is compared; key B never opens a sector here.
bool EmulatedCard::KeyAOpens(int sector, const CardKey& key) const {
    return Trailer(sector).keyA == key;
}

const CardBlock& EmulatedCard::Block(int block) const {
    CheckIndex(block, kBlocks, "no such block");
    return blocks_[static_cast<std::size_t>(block)];
}

// Builds a pty whose slave a program under test opens as its serial line; the thread starts only
// after every descriptor is ready, and any failure before then closes what was opened and
// rethrows.
ReaderEmulator::ReaderEmulator() {
    masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0) ThrowErrno("posix_openpt");
    try {
        if (grantpt(masterFd_) != 0) ThrowErrno("grantpt");
        if (unlockpt(masterFd_) != 0) ThrowErrno("unlockpt");
        char name[128];
        if (ptsname_r(masterFd_, name, sizeof name) != 0) ThrowErrno("ptsname_r");
        slavePath_ = name;
        // Non-blocking, so that a program that stops reading can never wedge the thread.
        const int flags = fcntl(masterFd_, F_GETFL);
        if (flags < 0 || fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK) != 0) ThrowErrno("fcntl");

        // The emulator keeps its own slave descriptor open, so the master does not report EIO
        // while the program has the slave closed (see ReadMaster).
        slaveFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd_ < 0) ThrowErrno("open pty slave");
        termios tio{};
        if (tcgetattr(slaveFd_, &tio) != 0) ThrowErrno("tcgetattr");
        // Raw mode: no echo, line editing or newline translation, so binary frames pass through
        // the line unchanged.
        cfmakeraw(&tio);
        if (tcsetattr(slaveFd_, TCSANOW, &tio) != 0) ThrowErrno("tcsetattr");

        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) ThrowErrno("eventfd");
    } catch (...) {
        if (wakeFd_ >= 0) close(wakeFd_);
        if (slaveFd_ >= 0) close(slaveFd_);
        close(masterFd_);
        throw;
    }
    thread_ = std::thread([this] { Run(); });
}

// stop_ is set under the lock and the thread is woken so it sees the flag on its next turn;
// masterFd_ and slaveFd_ may already be -1 after Vanish.
ReaderEmulator::~ReaderEmulator() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    if (masterFd_ >= 0) close(masterFd_);
    if (slaveFd_ >= 0) close(slaveFd_);
    close(wakeFd_);
}

std::string ReaderEmulator::SlavePath() const { return slavePath_; }

// Returns a copy, taken under the lock, so callers never share the vector with the thread.
std::vector<TByteString> ReaderEmulator::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<TByteString> ReaderEmulator::Payloads() const {
    std::vector<TByteString> payloads;
    for (const TByteString& frame : Frames()) payloads.push_back(PayloadOf(frame));
    return payloads;
}

// Counts every frame recorded since the last ClearRecord, ignored or silenced ones included; true
// when count was reached within timeout.
bool ReaderEmulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void ReaderEmulator::ClearRecord() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

void ReaderEmulator::StaySilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

// A negative count is taken as 0 here and in the other counters; AnswerInPieces takes at least one
// piece.
void ReaderEmulator::IgnoreNext(int requests) {
    std::lock_guard lock(mutex_);
    ignoreNext_ = std::max(requests, 0);
}

void ReaderEmulator::AnswerAfter(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = std::max(delay, std::chrono::milliseconds(0));
}

void ReaderEmulator::AnswerInPieces(int pieces, std::chrono::milliseconds gap) {
    std::lock_guard lock(mutex_);
    pieces_ = std::max(pieces, 1);
    gap_ = std::max(gap, std::chrono::milliseconds(0));
}

void ReaderEmulator::CorruptCrcOfNext(int replies) {
    std::lock_guard lock(mutex_);
    corruptNext_ = std::max(replies, 0);
}

// Bytes accumulate until the next reply is scheduled, and then all of them go out in front of it.
void ReaderEmulator::SendBeforeNextReply(TByteString bytes) {
    std::lock_guard lock(mutex_);
    prefix_.insert(prefix_.end(), bytes.begin(), bytes.end());
}

void ReaderEmulator::PaceAt9600Baud(bool on) {
    std::lock_guard lock(mutex_);
    paced_ = on;
}

void ReaderEmulator::Send(TByteString raw) {
    {
        std::lock_guard lock(mutex_);
        if (vanishRequested_) return;
        // Raw bytes are due at once, with no gap, and go into their own queue beside the replies.
        QueueLocked(raw_, raw, Clock::now(), Clock::duration::zero());
    }
    Wake();
}

// Blocks until the thread has closed both pty ends; afterwards Send does nothing and no reply is
// written.
void ReaderEmulator::Vanish() {
    std::unique_lock lock(mutex_);
    vanishRequested_ = true;
    Wake();
    // The thread closes the master itself: closing an fd another thread polls could hand the
    // number to an unrelated open() in between.
    changed_.wait(lock, [&] { return vanished_; });
}

void ReaderEmulator::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

TByteString ReaderEmulator::ReplyFrame(const TByteString& payload) {
    if (payload.size() > kMaxPayload) throw std::length_error("reply payload over 249 bytes");
    return ReplyFrameOf(payload);
}

void ReaderEmulator::Wake() const {
    const std::uint64_t one = 1;
    // Can only fail when the counter is saturated, and then the thread is awake anyway.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void ReaderEmulator::Run() {
    for (;;) {
        // Slot 1 stays at fd -1, which ppoll ignores, unless the master is polled below.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        timespec timeout{};
        const timespec* timeoutPtr = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // Vanishing is done by the thread itself, under the lock, before it builds this turn's
            // poll set.
            if (vanishRequested_ && !vanished_) CloseMasterLocked();
            // Poll the master only for something we want: a hang-up is reported whether asked
            // for or not, and would turn this loop into a spin.
            if (masterFd_ >= 0 && (masterReadable_ || waitWritable_)) {
                fds[1].fd = masterFd_;
                if (masterReadable_) fds[1].events |= POLLIN;
                if (waitWritable_) fds[1].events |= POLLOUT;
            }
            std::optional<Clock::time_point> next;
            for (const OutQueue* q : {&replies_, &raw_})
                if (!q->pieces.empty()) next = std::min(next.value_or(q->HeadDue()), q->HeadDue());
            // While a write waits for room, POLLOUT wakes the loop instead of a timer; without
            // queued bytes the wait has no timeout and ends on a wake or an event; e.g. a head due
            // in 1.5 s gives tv_sec 1 and tv_nsec 500000000.
            if (!waitWritable_ && next && masterFd_ >= 0) {
                const auto wait = std::max(*next - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeoutPtr = &timeout;
            }
        }
        if (ppoll(fds, 2, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR) continue;
            // Thrown on the emulator's thread, where nothing catches it, so the process ends.
            ThrowErrno("ppoll");  // cannot happen with valid descriptors; terminates loudly
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter, so the next ppoll blocks again.
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        // A write that fails after an error is dropped, so an error also ends the write wait.
        if (fds[1].revents & (POLLOUT | POLLHUP | POLLERR)) waitWritable_ = false;
        // A hang-up or error also leads into ReadMaster, which then finds the failing read and
        // stops polling for input.
        if (masterReadable_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadMaster();
        // Runs on every turn, whatever woke the loop; it writes only pieces that are due.
        WriteDueBytes();
    }
}

void ReaderEmulator::CloseMasterLocked() {
    close(masterFd_);
    masterFd_ = -1;
    close(slaveFd_);
    slaveFd_ = -1;
    // Queued bytes are dropped with the line; Vanish's waiter is then released by the notify.
    replies_.pieces.clear();
    raw_.pieces.clear();
    vanished_ = true;
    changed_.notify_all();
}

// rx_ is used only on this thread, so it is filled without the lock; the master is read until it
// reports EAGAIN.
void ReaderEmulator::ReadMaster() {
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = read(masterFd_, buf, sizeof buf);
        if (n > 0) {
            rx_.insert(rx_.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: drained. Anything else (EIO with no slave open) would repeat forever: our own
        // slave descriptor prevents it, but never spin on it.
        if (!(n < 0 && errno == EAGAIN)) masterReadable_ = false;
        break;
    }
    std::vector<TByteString> requests;
    CutRequests(rx_, requests);
    for (const TByteString& frame : requests) HandleRequest(frame);
}

void ReaderEmulator::HandleRequest(const TByteString& frame) {
    // Captured before the responder runs, so AnswerAfter's delay counts from the request's
    // arrival, not from when the answer was ready.
    const TByteString payload = PayloadOf(frame);
    const Clock::time_point arrived = Clock::now();
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
        // Card cues run for every request, also for those that silence or IgnoreNext leave
        // unanswered.
        ApplyCardCuesLocked(payload[0]);
        if (silent_) return;
        if (ignoreNext_ > 0) {
            --ignoreNext_;
            return;
        }
        // The responder is copied under the lock and called without it; returning std::nullopt
        // falls back to the built-in answer, computed after the lock is taken again.
        responder = responder_;
    }
    // Called without the lock, so that it may use the emulator's methods.
    std::optional<TByteString> answer;
    if (responder) answer = responder(payload);

    std::lock_guard lock(mutex_);
    if (!answer) answer = BuiltInAnswerLocked(payload);
    // Throws std::length_error for an answer payload over 249 bytes.
    TByteString reply = ReplyFrame(*answer);
    if (corruptNext_ > 0) {
        --corruptNext_;
        // XORs the byte second from the end of the reply frame with 0x5A, for as many replies as
        // CorruptCrcOfNext asked.
        reply[reply.size() - 2] ^= 0x5A;
    }
    ScheduleReplyLocked(std::move(reply), arrived);
}

// Called with the lock held, like every *Locked member.
TByteString ReaderEmulator::BuiltInAnswerLocked(const TByteString& payload) {
    const std::uint8_t command = payload[0];
    const std::size_t size = payload.size();
    // Each command is matched on its exact size or exact payload; any other request gets kRefused.
    if (command == 0x01 && size == 2) return {0x0A, 0x00, 0x00};  // the probe: byte 2 counts
    if (command == 0x38 && size == 2) return kOk;                 // the signals
    if (command == 0x30 && payload == TByteString{0x30, 0x01}) {
        if (!card_) return kRefused;
        // Requesting marks the card for selection unless it is already selected.
        if (!selected_) requested_ = true;
        return kOk;
    }
    // Answers with the serial even when no request came first; then selection is unchanged.
    if (command == 0x31 && payload == TByteString{0x31, 0x00}) {
        if (!card_) return kRefused;
        if (requested_) {
            selected_ = true;
            requested_ = false;
        }
        const TCardSerial serial = card_->Serial();
        // The serial goes low byte first: 0x11223344 gives 44 33 22 11 after the status bytes.
        return {kSerialStatus,
                0x00,
                static_cast<std::uint8_t>(serial),
                static_cast<std::uint8_t>(serial >> 8),
                static_cast<std::uint8_t>(serial >> 16),
                static_cast<std::uint8_t>(serial >> 24)};
    }
    if (command == 0x32 && size == 8) return AuthenticateLocked(payload);
    if (command == 0x34 && size == 18) return WriteTrailerLocked(payload);
    return kRefused;
}

TByteString ReaderEmulator::AuthenticateLocked(const TByteString& payload) {
    if (!card_) return kRefused;
    // payload[1] is a byte, 0 to 255, so only the upper bound needs checking; block 9 belongs to
    // sector 2.
    const int block = payload[1];
    CardKey key;
    // Key bytes are payload[2] to payload[7], which the size check of 8 ensures are there.
    std::copy_n(payload.begin() + 2, key.size(), key.begin());
    if (selected_ && block < EmulatedCard::kBlocks && card_->KeyAOpens(block / 4, key)) {
        authenticatedSector_ = block / 4;
        return kOk;
    }
    // A card refuses a wrong key by falling silent: it has to be woken and selected again.
    selected_ = false;
    requested_ = false;
    authenticatedSector_.reset();
    return kRefused;
}

TByteString ReaderEmulator::WriteTrailerLocked(const TByteString& payload) {
    if (!card_) return kRefused;
    // A queued failure is spent on the first write that reaches this point, even one the checks
    // below would refuse anyway.
    if (failWrites_ > 0) {
        --failWrites_;
        return kRefused;
    }
    const int block = payload[1];
    // Only a trailer block (block % 4 == 3) of the sector last authenticated may be written; block
    // 7 needs sector 1 authenticated.
    if (!selected_ || block >= EmulatedCard::kBlocks || block % 4 != 3 ||
        authenticatedSector_ != block / 4)
        return kRefused;
    CardBlock data;
    std::copy_n(payload.begin() + 2, data.size(), data.begin());
    card_->SetTrailer(block / 4, SectorTrailer::FromBlock(data));
    return kOk;
}

void ReaderEmulator::ApplyCardCuesLocked(std::uint8_t command) {
    for (auto it = cardCues_.begin(); it != cardCues_.end();) {
        // Only a request with the cue's command counts it down; at zero its replacement is put on
        // the reader (std::nullopt lifts the card), and several cues may fire on one request in
        // the order queued.
        if (it->command != command || --it->remaining > 0) {
            ++it;
            continue;
        }
        PutCardLocked(std::move(it->replacement));
        it = cardCues_.erase(it);
    }
}

// Puts card (or none) on the reader and returns what lay there, remembering it as lifted.
std::optional<EmulatedCard> ReaderEmulator::PutCardLocked(std::optional<EmulatedCard> card) {
    std::optional<EmulatedCard> previous = std::move(card_);
    // Swaps record the card taken off as well; lifting from an empty reader leaves lastLifted_
    // unchanged.
    if (previous) lastLifted_ = previous;
    card_ = std::move(card);
    // A card laid on the reader counts as selected at once; any change clears a pending request
    // and the authenticated sector.
    selected_ = card_.has_value();
    requested_ = false;
    authenticatedSector_.reset();
    return previous;
}

void ReaderEmulator::LayCard(EmulatedCard card) {
    std::lock_guard lock(mutex_);
    PutCardLocked(std::move(card));
}

std::optional<EmulatedCard> ReaderEmulator::LiftCard() {
    std::lock_guard lock(mutex_);
    return PutCardLocked(std::nullopt);
}

std::optional<EmulatedCard> ReaderEmulator::SwapCard(EmulatedCard card) {
    std::lock_guard lock(mutex_);
    return PutCardLocked(std::move(card));
}

std::optional<EmulatedCard> ReaderEmulator::CardOnReader() const {
    std::lock_guard lock(mutex_);
    return card_;
}

std::optional<EmulatedCard> ReaderEmulator::LastLiftedCard() const {
    std::lock_guard lock(mutex_);
    return lastLifted_;
}

SectorTrailer ReaderEmulator::TrailerOf(int sector) const {
    std::lock_guard lock(mutex_);
    // Unlike KeyOpens, which is simply false without a card, this throws std::logic_error.
    if (!card_) throw std::logic_error("no card on the reader");
    return card_->Trailer(sector);
}

bool ReaderEmulator::KeyOpens(int sector, const CardKey& key) const {
    std::lock_guard lock(mutex_);
    return card_ && card_->KeyAOpens(sector, key);
}

void ReaderEmulator::FailNextWrite(int writes) {
    std::lock_guard lock(mutex_);
    failWrites_ = std::max(writes, 0);
}

void ReaderEmulator::LiftCardOn(std::uint8_t command, int nth) {
    std::lock_guard lock(mutex_);
    // nth is at least 1, so the first matching request that follows fires the cue.
    cardCues_.push_back({command, std::max(nth, 1), std::nullopt});
}

void ReaderEmulator::SwapCardOn(std::uint8_t command, EmulatedCard card, int nth) {
    std::lock_guard lock(mutex_);
    cardCues_.push_back({command, std::max(nth, 1), std::move(card)});
}

void ReaderEmulator::ClearCardCues() {
    std::lock_guard lock(mutex_);
    cardCues_.clear();
}

void ReaderEmulator::ScheduleReplyLocked(TByteString frame, Clock::time_point arrived) {
    // The prefix from SendBeforeNextReply goes first, due at arrival plus AnswerAfter's delay.
    const Clock::time_point start = arrived + delay_;
    if (!prefix_.empty()) {
        QueueLocked(replies_, prefix_, start, Clock::duration::zero());
        prefix_.clear();
    }
    const std::size_t pieces =
        std::min<std::size_t>(static_cast<std::size_t>(pieces_), frame.size());
    std::size_t from = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        // Near-equal sizes, the remainder spread over the first pieces.
        const std::size_t size = frame.size() / pieces + (k < frame.size() % pieces ? 1 : 0);
        // The first piece is due at start; each later one a gap after the previous piece was
        // actually written.
        QueueLocked(replies_,
                    TByteString(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                frame.begin() + static_cast<std::ptrdiff_t>(from + size)),
                    start, k > 0 ? Clock::duration(gap_) : Clock::duration::zero());
        from += size;
    }
}

void ReaderEmulator::QueueLocked(OutQueue& queue, const TByteString& bytes,
                                 Clock::time_point notBefore, Clock::duration after) {
    // Unpaced bytes go as one piece; paced ones go one byte per piece.
    if (!paced_) {
        queue.pieces.push_back({bytes, notBefore, after, false});
        return;
    }
    const auto byteTime = std::chrono::duration_cast<Clock::duration>(kByteTimeAt9600);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first byte comes at least one byte time after the queue's last write; each later
        // byte is timed from the previous one's due time, so write latency does not stretch the
        // pace.
        if (i == 0)
            queue.pieces.push_back({{bytes[0]}, notBefore, std::max(after, byteTime), false});
        else
            queue.pieces.push_back({{bytes[i]}, Clock::time_point{}, byteTime, true});
    }
}

ReaderEmulator::Clock::time_point ReaderEmulator::OutQueue::HeadDue() const {
    const Piece& head = pieces.front();
    // Later paced bytes have an epoch notBefore, so only the base plus `after` decides them; the
    // base is the last due time for such bytes and the last write time for all others.
    return std::max(head.notBefore, (head.afterDue ? lastDue : lastWrite) + head.after);
}

void ReaderEmulator::WriteDueBytes() {
    std::lock_guard lock(mutex_);
    if (masterFd_ < 0 || waitWritable_) return;
    // A reply that stalled on a full master is finished before raw bytes go out again.
    if (repliesFirst_) {
        if (!WriteQueueLocked(replies_)) return;
        repliesFirst_ = false;
    }
    // Raw bytes normally go first; replies follow only when the raw queue did not stall.
    if (WriteQueueLocked(raw_)) WriteQueueLocked(replies_);
}

// Writes the queue's due pieces; false when the master is full and a write has to wait.
bool ReaderEmulator::WriteQueueLocked(OutQueue& queue) {
    while (!queue.pieces.empty()) {
        const Clock::time_point due = queue.HeadDue();
        // The head is not yet due: true, so the caller may go on to the other queue.
        if (due > Clock::now()) return true;
        TByteString& bytes = queue.pieces.front().bytes;
        const ssize_t n = write(masterFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            waitWritable_ = true;  // the slave's input queue is full: wait until it drains
            repliesFirst_ = &queue == &replies_;
            return false;
        }
        // A short write keeps the unwritten rest at the head and waits for POLLOUT.
        if (n >= 0 && static_cast<std::size_t>(n) < bytes.size()) {
            bytes.erase(bytes.begin(), bytes.begin() + n);
            waitWritable_ = true;
            repliesFirst_ = &queue == &replies_;
            return false;
        }
        // Written, or undeliverable (the line is gone): either way it is done with.
        queue.lastDue = due;
        queue.lastWrite = Clock::now();
        queue.pieces.pop_front();
    }
    return true;
}
