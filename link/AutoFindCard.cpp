// The card watcher's thread body, its polls and the hand-over of reports to the GUI thread.
#include "AutoFindCard.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "CommObjClas.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

}  // namespace

struct TAutoFindCardThrd::TSharedState {
    enum class THandOver { None, Pending, Running, Finished };

    // The watcher's lock. Never held while a command or the handler runs.
    std::mutex Lock;
    // The 100 ms wait between cycles; only a stop request ends it early.
    std::condition_variable_any FEvent;
    // Hand-over progress, FWaiting and the end of the body, for whoever waits on them.
    std::condition_variable Changed;

    bool FActive = false;   // polling is on
    bool FWaiting = false;  // the body sits in its 100 ms wait, so no poll is under way
    bool Ended = false;     // the body has returned

    // The one report that may be on its way to the GUI thread. Id tells a queued call whose
    // report was already run by a waiting GUI thread apart from a newer report.
    THandOver HandOver = THandOver::None;
    std::uint64_t HandOverId = 0;
    TCardSerial HandOverSerial = 0;
    TCardFoundEvent HandOverHandler;
    bool HandlerRaised = false;

    // GUI thread, Lock held on entry and on return; released while the handler runs. Runs the
    // pending report when there is one (of the given id, if one is given); false otherwise.
    bool RunPendingHandOver(std::unique_lock<std::mutex>& lock, std::uint64_t onlyId = 0) {
        if (HandOver != THandOver::Pending || (onlyId != 0 && onlyId != HandOverId)) return false;
        HandOver = THandOver::Running;
        const TCardSerial serial = HandOverSerial;
        TCardFoundEvent handler = std::move(HandOverHandler);
        HandOverHandler = nullptr;
        lock.unlock();
        bool raised = false;
        try {
            handler(serial);
        } catch (...) {
            raised = true;
        }
        handler = nullptr;  // release what the handler holds before taking the lock again
        lock.lock();
        HandOver = THandOver::Finished;
        HandlerRaised = raised;
        Changed.notify_all();
        return true;
    }

    // GUI thread, Lock held. Waits until done() holds, running every report that comes up
    // meanwhile, so that the watcher never waits for a GUI thread that waits for it.
    template <class Done>
    void WaitRunningHandOvers(std::unique_lock<std::mutex>& lock, Done done) {
        while (!done()) {
            if (!RunPendingHandOver(lock)) Changed.wait(lock);
        }
    }
};

TAutoFindCardThrd::TAutoFindCardThrd(TCommClass& Comm, platform::GuiThread& Gui)
    : FComm(Comm), FGui(Gui), FState(std::make_shared<TSharedState>()) {
    Start([this] { Execute(); });
}

TAutoFindCardThrd::~TAutoFindCardThrd() {
    Terminate();
    {
        std::unique_lock lock(FState->Lock);
        FState->WaitRunningHandOvers(lock, [this] { return FState->Ended; });
    }
    WaitFor();
}

bool TAutoFindCardThrd::OpenComm(const std::string& PortName) {
    if (FComm.FOpened) return true;
    return FComm.Open(PortName);
}

void TAutoFindCardThrd::StartFind() {
    std::lock_guard lock(FState->Lock);
    FState->FActive = true;
}

void TAutoFindCardThrd::StopFind() {
    std::unique_lock lock(FState->Lock);
    FState->FActive = false;
    FState->WaitRunningHandOvers(lock, [this] { return FState->FWaiting || FState->Ended; });
}

void TAutoFindCardThrd::Execute() {
    TSharedState& s = *FState;
    const std::stop_token stop = StopToken();
    std::unique_lock lock(s.Lock);
    while (!stop.stop_requested()) {
        s.FWaiting = true;
        s.Changed.notify_all();
        s.FEvent.wait_for(lock, stop, kPollInterval, [] { return false; });
        s.FWaiting = false;
        // Cleared together with reading FActive, so StopFind either finds polling off here or
        // sees FWaiting cleared and waits for the poll. A stop request skips the last poll.
        if (!s.FActive || stop.stop_requested()) continue;
        lock.unlock();
        PollCard();
        lock.lock();
    }
    s.Ended = true;
    s.Changed.notify_all();
}

void TAutoFindCardThrd::PollCard() noexcept {
    try {
        if (!FComm.FOpened) return;
        if (!FComm.CardPresent()) {
            FLastSerial = 0;
            return;
        }
        TCardSerial serial = 0;
        if (!FComm.ReadCardSerial(serial)) return;
        if (serial == FLastSerial) return;
        // 0 stands for "no card": such a card is not reported, but the card before it is
        // forgotten all the same. A reported card is remembered only once its handler has
        // returned normally, so a card whose handler threw is reported again next poll.
        if (serial != 0 && FOnCardFound && !HandOver(serial)) {
            FLastSerial = 0;
            return;
        }
        FLastSerial = serial;
    } catch (...) {
        FLastSerial = 0;
    }
}

bool TAutoFindCardThrd::HandOver(TCardSerial Serial) {
    TSharedState& s = *FState;
    TCardFoundEvent handler = FOnCardFound;  // copied outside the lock: it may allocate
    std::uint64_t id = 0;
    {
        std::lock_guard lock(s.Lock);
        id = ++s.HandOverId;
        s.HandOver = TSharedState::THandOver::Pending;
        s.HandOverSerial = Serial;
        s.HandOverHandler = std::move(handler);
        s.HandlerRaised = false;
        s.Changed.notify_all();  // a GUI thread waiting in StopFind takes it from here
    }
    try {
        FGui.Post([state = FState, id] {
            std::unique_lock lock(state->Lock);
            state->RunPendingHandOver(lock, id);
        });
    } catch (...) {
        // Not queued: withdraw the report unless a waiting GUI thread has taken it already.
        std::lock_guard lock(s.Lock);
        if (s.HandOver == TSharedState::THandOver::Pending) {
            s.HandOver = TSharedState::THandOver::None;
            s.HandOverHandler = nullptr;
            throw;
        }
    }
    std::unique_lock lock(s.Lock);
    s.Changed.wait(lock, [&s] { return s.HandOver == TSharedState::THandOver::Finished; });
    s.HandOver = TSharedState::THandOver::None;
    return !s.HandlerRaised;
}
