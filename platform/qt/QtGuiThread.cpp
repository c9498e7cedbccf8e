// Queued calls into the Qt event loop.
#include "QtGuiThread.h"

#include <QMetaObject>
#include <utility>

#include "HandlerGuard.h"

namespace platform {

QtGuiThread::QtGuiThread() : receiver_(std::make_unique<QObject>()) {}

QtGuiThread::~QtGuiThread() = default;

void QtGuiThread::Post(std::function<void()> Call) {
    QMetaObject::invokeMethod(
        receiver_.get(), [call = std::move(Call)] { RunGuarded(call); }, Qt::QueuedConnection);
}

}  // namespace platform
