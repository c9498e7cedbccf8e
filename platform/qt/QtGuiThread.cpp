// Queued calls into the Qt event loop.
#include "QtGuiThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

#include "HandlerGuard.h"

namespace platform {
namespace {

const QEvent::Type kWakeUp = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

class QtGuiThread::Receiver : public QObject {
public:
    explicit Receiver(QtGuiThread& Owner) : owner_(Owner) {}

    bool event(QEvent* Event) override {
        // The lock comes before the first look at the event: it was made on the posting
        // thread, under this lock.
        std::unique_lock lock(owner_.lock_);
        if (Event->type() != kWakeUp) {
            lock.unlock();
            return QObject::event(Event);
        }
        owner_.RunOne(lock);
        return true;
    }

private:
    QtGuiThread& owner_;
};

QtGuiThread::QtGuiThread() : receiver_(std::make_unique<Receiver>(*this)) {}

QtGuiThread::~QtGuiThread() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(lock_);
        dropped.swap(calls_);
    }
    // Reset after taking the lock: the wake-ups that Qt frees here are then ordered after
    // their posts.
    receiver_.reset();
}

void QtGuiThread::Post(std::function<void()> Call) {
    std::lock_guard lock(lock_);
    calls_.push_back(std::move(Call));
    try {
        // Posted under the lock: the event is made here and freed by Qt on the GUI thread
        // after RunOne has taken the same lock, which orders the two for a thread checker.
        QCoreApplication::postEvent(receiver_.get(), new QEvent(kWakeUp));
    } catch (...) {
        calls_.pop_back();
        throw;
    }
}

void QtGuiThread::RunOne(std::unique_lock<std::mutex>& Lock) {
    if (calls_.empty()) return;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    Lock.unlock();
    RunGuarded(call);
}

}  // namespace platform
