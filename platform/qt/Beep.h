// The desktop's default beep, and a way for tests to hear it without a sound device.
#pragma once

#include <functional>

namespace platform {

// Sounds the desktop's default beep. GUI thread only; never throws.
void Beep();

using BeepSink = std::function<void()>;

// Sends every later beep to sink instead (tests count them); an empty sink restores the
// desktop's beep. Returns the previous sink. GUI thread only.
BeepSink SetBeepSink(BeepSink sink);

}  // namespace platform
