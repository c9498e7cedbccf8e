// The font the desktop uses for the text of message boxes.
#pragma once

#include <QFont>
#include <functional>
#include <optional>

namespace platform {

// The desktop's message font, or nullopt when it cannot be had (no GUI application yet);
// the caller then keeps its own default font. GUI thread only; never throws.
std::optional<QFont> MessageFont();

using MessageFontSource = std::function<std::optional<QFont>()>;

// Makes MessageFont ask source instead (tests give other fonts or none); an empty source
// restores the desktop's. Returns the previous source. GUI thread only.
MessageFontSource SetMessageFontSource(MessageFontSource source);

}  // namespace platform
