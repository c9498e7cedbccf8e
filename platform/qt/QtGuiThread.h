// The GUI-thread call bound to Qt: every posted call becomes a queued call into the event loop
// of the thread that created the binding.
//
// The calls themselves travel in a queue of ours under a std::mutex; the Qt event posted with
// each only says "one more is waiting". Qt's own queue is guarded by locks that a thread
// checker cannot see into, so a call handed over through it alone would look unsynchronised.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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
    class Receiver;

    // GUI thread, with Lock held on lock_: releases it and runs the oldest waiting call. One
    // wake-up event per call, so a nested event loop (a modal message) runs later calls in
    // order, as it would any posted event.
    void RunOne(std::unique_lock<std::mutex>& Lock);

    std::mutex lock_;
    std::deque<std::function<void()>> calls_;  // guarded by lock_
    // Lives in the creating thread; wake-ups are delivered to it, and deleting it drops those
    // not yet delivered.
    std::unique_ptr<QObject> receiver_;
};

}  // namespace platform
