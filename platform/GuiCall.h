// Running a call on the GUI thread from another thread. The reader link needs this to hand the
// card-found event to the forms without knowing Qt: the application binds it to the Qt event
// loop (qt/QtGuiThread.h), tests bind it to a loop of their own that plays the GUI thread.
#pragma once

#include <functional>

namespace platform {

class GuiThread {
public:
    virtual ~GuiThread() = default;

    // Queues Call to run later on the GUI thread, in the order posted, and returns at once
    // without waiting for it. Safe from any thread. A call may never run (the loop ends
    // first); it is then destroyed unrun, so it must own, or share, what it touches.
    // Call must not throw. Post itself may throw only std::bad_alloc.
    virtual void Post(std::function<void()> Call) = 0;
};

}  // namespace platform
