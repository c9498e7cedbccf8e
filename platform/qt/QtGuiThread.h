// The GUI-thread call bound to Qt: every posted call becomes a queued call into the event loop
// of the thread that created the binding.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "GuiCall.h"

namespace platform {

class QtGuiThread : public GuiThread {
public:
    // Create on the GUI thread, while its event loop (QCoreApplication) exists; calls run on
    // this thread. Destroy on the same thread, after everything that posts through it is gone:
    // calls still queued then are dropped unrun.
    QtGuiThread();
    ~QtGuiThread() override;
    QtGuiThread(const QtGuiThread&) = delete;
    QtGuiThread& operator=(const QtGuiThread&) = delete;

    // Any thread. An exception that a call lets out is shown, never passed to the event loop.
    void Post(std::function<void()> Call) override;

private:
    // Lives in the creating thread; queued calls are delivered to it, and deleting it drops
    // those not yet run.
    std::unique_ptr<QObject> receiver_;
};

}  // namespace platform
