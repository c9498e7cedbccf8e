// A way out of the serial-port form's scan, which goes round the port names until a reader
// answers or the operator stops it: a test whose reader is missing ends on its own assertions
// instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <chrono>

class ScanWatchdog {
public:
    // Long enough for a scan that meets a silent port (one reply time-out) under a sanitizer.
    static constexpr std::chrono::milliseconds kLimit{10'000};

    // Arms a single-shot timer that clicks stop (the form's "stop opening" button) once limit
    // has passed; the scan serves the window between ports, so the click lands there. Create
    // it before the click that starts the scan, on the GUI thread; it is disarmed when destroyed.
    explicit ScanWatchdog(QAbstractButton* stop, std::chrono::milliseconds limit = kLimit)
        : stop_(stop) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!stop_ || !stop_->isEnabled()) return;  // no scan running
            fired_ = true;
            stop_->click();
        });
        timer_.start(limit);
    }

    // Whether it had to stop a scan.
    bool Fired() const { return fired_; }

private:
    QPointer<QAbstractButton> stop_;
    QTimer timer_;
    bool fired_ = false;
};

// Clicks open and returns when the scan it starts has ended: found a reader, or stopped after
// limit. Returns whether the watchdog stopped it. GUI thread only.
inline bool ScanWithWatchdog(QAbstractButton* open, QAbstractButton* stop,
                             std::chrono::milliseconds limit = ScanWatchdog::kLimit) {
    ScanWatchdog watchdog(stop, limit);
    open->click();
    return watchdog.Fired();
}
