// A stand-in for the card reader/issuer, for tests: it sits on the master side of a pty and
// speaks the reader's wire protocol, so the program under test opens the slave side as an
// ordinary serial port through its real serial layer. It answers as a reader would, records
// every request, and misbehaves on cue (silence, late or dribbled replies, bad CRCs, garbage,
// an unplugged port).
//
// Terminal settings: the emulator never changes them from the master side (on Linux that would
// rewrite the settings the program made on its slave and hide its bugs). Instead it opens the
// slave once itself, puts it in raw mode and keeps that descriptor for its whole life. Raw mode
// is what any program sets anyway; doing it before the program arrives means the line
// discipline never echoes the emulator's own replies back to it, and the held descriptor keeps
// the pty from hanging up when the program closes its port (it can close and reopen freely).
// Unlike a real port, a pty keeps its exclusive flag (TIOCEXCL) across the program's close for
// as long as the master is open, with or without that descriptor: a program that does not
// clear it (TIOCNXCL) before closing can reopen the port only with the admin capability.
//
// Threads: the emulator runs one thread of its own that reads the master, answers and writes
// scheduled bytes. Every public method may be called from any thread at any time.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sharevar.h"

// --- Cards ---------------------------------------------------------------------------------
// A card has the MIFARE Classic 1K layout: 16 sectors of 4 blocks of 16 bytes; block 4n+3 is
// the trailer of sector n. Only the trailers take part in what the emulated reader does.

using CardKey = TSectorKey;  // key A or key B, as it goes on the wire
using CardBlock = std::array<std::uint8_t, 16>;

struct SectorTrailer {
    CardKey keyA{};
    std::array<std::uint8_t, 3> accessBits{};
    std::uint8_t generalPurpose = 0;
    CardKey keyB{};

    // What a new card carries (the transport configuration): key A and key B FF FF FF FF FF FF,
    // access bits FF 07 80, general-purpose byte 69.
    static SectorTrailer Transport();
    // The trailer as stored in its block: key A, access bits, general-purpose byte, key B.
    static SectorTrailer FromBlock(const CardBlock& block);
    CardBlock ToBlock() const;
    bool operator==(const SectorTrailer&) const = default;
};

// One card's memory and serial number. A plain value: copy it, lay it, lift it.
class EmulatedCard {
public:
    static constexpr int kSectors = 16;
    static constexpr int kBlocks = 64;

    // A new card: every trailer in the transport configuration, every data block zero.
    explicit EmulatedCard(TCardSerial serial);

    TCardSerial Serial() const { return serial_; }
    // Sector 0 to 15 and block 0 to 63; anything else throws std::out_of_range.
    SectorTrailer Trailer(int sector) const;
    void SetTrailer(int sector, const SectorTrailer& trailer);
    bool KeyAOpens(int sector, const CardKey& key) const;
    const CardBlock& Block(int block) const;

private:
    TCardSerial serial_;
    std::array<CardBlock, kBlocks> blocks_{};
};

class ReaderEmulator {
public:
    using Clock = std::chrono::steady_clock;
    using Responder = std::function<std::optional<TByteString>(const TByteString& payload)>;

    // Opens a pty and starts answering. Throws std::system_error when no pty can be had.
    ReaderEmulator();
    // Stops the thread at once (it never waits out a delay or a gap) and closes the pty.
    ~ReaderEmulator();
    ReaderEmulator(const ReaderEmulator&) = delete;
    ReaderEmulator& operator=(const ReaderEmulator&) = delete;

    // The slave side for the program to open, e.g. "/dev/pts/5".
    std::string SlavePath() const;

    // --- What arrived -------------------------------------------------------------------------
    // A request is a well-formed request frame: FF, nine A5, 00, L, L xor FF, L bytes (code,
    // address, payload, CRC) and FF, with a CRC that matches. Anything else in the byte stream
    // is skipped a byte at a time until a request starts, and is neither recorded nor answered.

    // The requests received so far, oldest first, as whole frames and as their payloads. A
    // request is on record before its answer is made: a card laid or lifted as soon as it
    // shows may still change that answer. The next request from the same sender proves that
    // the answer before it is in.
    std::vector<TByteString> Frames() const;
    std::vector<TByteString> Payloads() const;
    // Blocks until at least count requests are on record or the timeout has passed; true when
    // they are.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Forgets the record (later counts start from zero). Settings and cues stay.
    void ClearRecord();

    // --- Misbehaviour on cue -------------------------------------------------------------------
    // A request that is not answered (silence, ignoring) is recorded and otherwise has no
    // effect: the reader "did not hear it", so the responder is not asked and no card changes.

    // While silent, requests are recorded and never answered.
    void StaySilent(bool silent = true);
    // Leaves the next `requests` requests unanswered, then answers again.
    void IgnoreNext(int requests);
    // Every reply from now on starts `delay` after its request arrived (0 = at once). Replies
    // never overlap: a reply starts no earlier than the previous one has been written.
    void AnswerAfter(std::chrono::milliseconds delay);
    // Every reply from now on goes out in `pieces` parts of near-equal size (the longer ones
    // first), with at least `gap` of quiet between them however late the emulator's thread
    // runs. One piece (the default) sends replies whole.
    void AnswerInPieces(int pieces, std::chrono::milliseconds gap);
    // The next `replies` replies carry a CRC that does not match (everything else intact).
    void CorruptCrcOfNext(int replies = 1);
    // The next reply is preceded by these bytes (garbage, a stale frame...), written right
    // before it. Several calls before one reply add up, in order.
    void SendBeforeNextReply(TByteString bytes);
    // While on, every byte written is spaced by the time it takes at 9600 baud 8N1 (10 bits,
    // about 1.04 ms), as a real line delivers it. Meant for benchmarks.
    void PaceAt9600Baud(bool on = true);
    // Writes raw bytes now, outside any exchange (paced when pacing is on).
    void Send(TByteString raw);
    // Closes the master side, as if the adapter was unplugged: from then on the program's
    // writes and queued-byte queries on the slave fail with EIO and its reads return 0.
    // Returns once the master is closed; later calls do nothing. Recording stops too.
    void Vanish();

    // Custom answers. The responder is called on the emulator's thread for every request that
    // is answered, with its payload; it returns the reply payload to send, or std::nullopt for
    // the built-in reader's answer. The cues above apply to its replies as to any other. It
    // may call the emulator's methods (except Vanish). Pass nullptr to remove it.
    void SetResponder(Responder responder);

    // --- Cards on the reader --------------------------------------------------------------------
    // Built-in answers (a request of another length or an unknown command gets 0B 00):
    //   01 xx          -> 0A 00 00
    //   30 01          -> 0A 00 with a card, 0B 00 without
    //   31 00          -> 36 00 and the serial, low byte first, with a card; 0B 00 without
    //   32 block key   -> 0A 00 when the card is selected, the block is on it and key (6 bytes)
    //                     is key A of the block's sector, which becomes the authenticated
    //                     sector; else 0B 00, and with a card there the card is no longer
    //                     selected and no sector is authenticated
    //   34 block data  -> 0A 00 when block (a trailer) lies in the authenticated sector of the
    //                     selected card: data (16 bytes) becomes that trailer; else 0B 00
    //   38 xx          -> 0A 00
    // A card laid on the reader is selected. Once unselected, it is selected again by 30 01
    // followed by 31 00 (as a reader asks for a card and then reads its serial).

    // Lays a card on the reader, in place of any card there; the card starts selected.
    void LayCard(EmulatedCard card);
    // Takes the card away; returns it, or std::nullopt when there was none.
    std::optional<EmulatedCard> LiftCard();
    // Lifts the card and lays another in one step; returns the one taken away.
    std::optional<EmulatedCard> SwapCard(EmulatedCard card);
    // Copies of the card on the reader and of the card most recently taken away (by any of
    // the calls above or by a cue below).
    std::optional<EmulatedCard> CardOnReader() const;
    std::optional<EmulatedCard> LastLiftedCard() const;
    // The trailer of a sector of the card on the reader; std::logic_error without a card.
    SectorTrailer TrailerOf(int sector) const;
    // Whether key, as key A, opens the sector of the card on the reader (false without one).
    bool KeyOpens(int sector, const CardKey& key) const;
    // The next `writes` trailer-write requests on a card are refused (0B 00), the card
    // unchanged, whatever the state of the card.
    void FailNextWrite(int writes = 1);
    // When the nth request with this command byte (counted from this call) arrives, the card
    // is lifted (or swapped for another) before that request is looked at, heard or not.
    void LiftCardOn(std::uint8_t command, int nth = 1);
    void SwapCardOn(std::uint8_t command, EmulatedCard card, int nth = 1);
    // Forgets the cues above that have not fired yet.
    void ClearCardCues();

    // A valid reply frame carrying payload (0 to 249 bytes): FF, eight A5, 00, L = n + 6,
    // L xor FF, code 00 00, address FF FF, payload, CRC, FF.
    static TByteString ReplyFrame(const TByteString& payload);

    // The time one byte takes on a 9600-baud 8N1 line.
    static constexpr std::chrono::nanoseconds kByteTimeAt9600{1'041'667};

private:
    // Bytes waiting to be written. A piece goes out no earlier than notBefore, and no earlier
    // than `after` past the previous piece of its queue: past that piece's actual write for a
    // quiet gap (a late thread must never close a gap), past its due time for paced bytes (so
    // the line rate holds on average).
    struct Piece {
        TByteString bytes;
        Clock::time_point notBefore;
        Clock::duration after{};
        bool afterDue = false;
    };
    struct OutQueue {
        std::deque<Piece> pieces;
        Clock::time_point lastDue{};
        Clock::time_point lastWrite{};
        Clock::time_point HeadDue() const;
    };

    void Run();
    void Wake() const;
    void ReadMaster();
    void WriteDueBytes();
    void HandleRequest(const TByteString& frame);
    TByteString BuiltInAnswerLocked(const TByteString& payload);
    TByteString AuthenticateLocked(const TByteString& payload);
    TByteString WriteTrailerLocked(const TByteString& payload);
    void ApplyCardCuesLocked(std::uint8_t command);
    std::optional<EmulatedCard> PutCardLocked(std::optional<EmulatedCard> card);
    void ScheduleReplyLocked(TByteString frame, Clock::time_point arrived);
    void QueueLocked(OutQueue& queue, const TByteString& bytes, Clock::time_point notBefore,
                     Clock::duration after);
    bool WriteQueueLocked(OutQueue& queue);
    void CloseMasterLocked();

    std::string slavePath_;
    int masterFd_ = -1;  // owned by the thread once it runs; closed by it on Vanish
    int slaveFd_ = -1;   // our own hold on the slave, see the top of this file
    int wakeFd_ = -1;    // eventfd: a method has news for the thread

    // Touched by the thread only.
    TByteString rx_;
    bool masterReadable_ = true;
    bool waitWritable_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool vanishRequested_ = false;
    bool vanished_ = false;
    std::vector<TByteString> frames_;
    bool silent_ = false;
    int ignoreNext_ = 0;
    std::chrono::milliseconds delay_{0};
    int pieces_ = 1;
    std::chrono::milliseconds gap_{0};
    int corruptNext_ = 0;
    TByteString prefix_;
    bool paced_ = false;
    Responder responder_;
    OutQueue replies_;           // replies, one after the other
    OutQueue raw_;               // bytes of Send, which do not wait for replies
    bool repliesFirst_ = false;  // a reply was cut short by a full queue: finish it first

    struct CardCue {
        std::uint8_t command;
        int remaining;
        std::optional<EmulatedCard> replacement;  // none: lift
    };
    std::optional<EmulatedCard> card_;
    std::optional<EmulatedCard> lastLifted_;
    bool selected_ = false;
    bool requested_ = false;                  // unselected, and 30 01 has been asked since
    std::optional<int> authenticatedSector_;  // of card_, while selected
    int failWrites_ = 0;
    std::vector<CardCue> cardCues_;

    std::thread thread_;
};
