// The desktop's default beep through QApplication::beep.
#include "Beep.h"

#include <QApplication>
#include <utility>

namespace platform {
namespace {

void DesktopBeep() {
    if (qApp != nullptr) QApplication::beep();
}

BeepSink& Sink() {
    static BeepSink sink = DesktopBeep;
    return sink;
}

}  // namespace

void Beep() {
    try {
        Sink()();
    } catch (...) {
        // A beep that cannot sound is no reason to fail what it accompanies.
    }
}

BeepSink SetBeepSink(BeepSink sink) {
    BeepSink previous = std::move(Sink());
    Sink() = sink ? std::move(sink) : BeepSink(DesktopBeep);
    return previous;
}

}  // namespace platform
