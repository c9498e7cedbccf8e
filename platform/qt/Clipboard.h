// The desktop clipboard as the program writes it: claim it, replace its text, release it.
// Windows lets another program hold the clipboard open, so claiming can fail; the interface
// keeps that step so callers handle it, and tests put a double in place that can be "held".
#pragma once

#include <QString>

namespace platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Claims the clipboard for writing. False while it cannot be had; then nothing changed.
    virtual bool Open() = 0;
    // Replaces the whole content with plain text. Only between a successful Open and Close.
    // Throws std::runtime_error when the text cannot be handed over.
    virtual void SetText(const QString& text) = 0;
    // Ends the claim of a successful Open.
    virtual void Close() = 0;
    // The plain text on the clipboard now (empty when it holds none).
    virtual QString Text() const = 0;
};

// The desktop's clipboard (QClipboard). GUI thread only.
Clipboard& SystemClipboard();

// The clipboard the program uses: the desktop's unless a replacement is in place. GUI thread.
Clipboard& CurrentClipboard();

// Puts a replacement in place (nullptr: the desktop's again) and returns the previous one, or
// nullptr when that was the desktop's. The caller keeps ownership. GUI thread only.
Clipboard* SetClipboard(Clipboard* replacement);

}  // namespace platform
