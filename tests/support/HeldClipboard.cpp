// The clipboard double that can be held by "another program".
#include "HeldClipboard.h"

// Installs itself as the clipboard and keeps the previous one, which the destructor restores.
HeldClipboard::HeldClipboard() : previous_(platform::SetClipboard(this)) {}

HeldClipboard::~HeldClipboard() { platform::SetClipboard(previous_); }

// While held_ is set, Open fails without touching the system clipboard. opens_ counts only
// successful opens.
bool HeldClipboard::Open() {
    if (held_) return false;
    if (!platform::SystemClipboard().Open()) return false;
    ++opens_;
    return true;
}

void HeldClipboard::SetText(const QString& text) {
    ++writes_;
    platform::SystemClipboard().SetText(text);
}

void HeldClipboard::Close() {
    ++closes_;
    platform::SystemClipboard().Close();
}

QString HeldClipboard::Text() const { return platform::SystemClipboard().Text(); }
