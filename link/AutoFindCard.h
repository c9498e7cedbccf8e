// The card watcher: a thread that, while polling is on, asks the reader about every 100 ms
// whether a card lies on it and reports each newly laid card once, on the GUI thread, waiting
// until the report has been handled so that cards are dealt with one at a time.
//
// Two locks meet here: the link's exchange lock, which the watcher's thread takes only for the
// run of each command, and the watcher's own lock, which guards polling on/off, the waiting
// flag and the hand-over of a report. They are never held together. Whenever the GUI thread
// waits for the watcher (StopFind, destruction) it runs a pending report itself, so neither
// thread can end up waiting for the other.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "GuiCall.h"
#include "Thread.h"
#include "sharevar.h"

class TCommClass;

// The card-found event. Runs on the GUI thread; may drive the link with its own commands and
// show modal dialogs. If it throws, the card counts as not handled and is reported again by
// the next poll that finds it.
using TCardFoundEvent = std::function<void(TCardSerial Serial)>;

class TAutoFindCardThrd : public platform::Thread {
public:
    // GUI thread. Comm and Gui are borrowed and must outlive the watcher. The thread starts at
    // once and idles, making no exchange, until StartFind.
    TAutoFindCardThrd(TCommClass& Comm, platform::GuiThread& Gui);
    // GUI thread, never from inside the card-found handler. Ends the thread: cuts its 100 ms
    // wait short and waits for a poll under way, running that poll's report if it brings one.
    // Does not touch the link.
    ~TAutoFindCardThrd() override;

    // GUI thread. True when the link is open already; otherwise the link's Open(PortName).
    // Blocks for the link's exchange lock and its open.
    bool OpenComm(const std::string& PortName);
    // GUI thread. Polling on; never blocks beyond the watcher's lock.
    void StartFind();
    // GUI thread, never from inside the card-found handler. Polling off. Blocks until no poll
    // is under way (a poll can take up to the link's retry count of time-outs per command); a
    // card that the last poll found is reported inside this call. After it returns nothing is
    // reported until the next StartFind.
    void StopFind();

    // Set on the GUI thread after construction and before the first StartFind, then left
    // alone. Unassigned: cards are remembered but not reported.
    TCardFoundEvent FOnCardFound;

protected:
    // The thread body: a 100 ms wait, then a poll while polling is on, until terminated.
    void Execute();

private:
    struct TSharedState;

    // One poll; watcher thread. Swallows every exception: the card is then forgotten.
    void PollCard() noexcept;
    // Has the GUI thread run FOnCardFound(Serial) and waits until it has returned; watcher
    // thread, holding no lock. False when the handler threw; throws only when the call could
    // not be posted.
    bool HandOver(TCardSerial Serial);

    // Serial of the card last reported; 0 = none. Watcher thread only.
    TCardSerial FLastSerial = 0;
    TCommClass& FComm;
    platform::GuiThread& FGui;
    // The watcher's lock and all it guards. Shared with the calls posted to the GUI thread, so
    // that a call arriving after the watcher is gone finds its report taken, not freed memory.
    std::shared_ptr<TSharedState> FState;
};
