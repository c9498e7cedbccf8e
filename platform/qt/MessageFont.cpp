// The desktop's message font from the platform theme.
#include "MessageFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <utility>

namespace platform {
namespace {

std::optional<QFont> DesktopMessageFont() {
    // Without a GUI application there is no platform theme to ask.
    if (qGuiApp == nullptr) return std::nullopt;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

MessageFontSource& Source() {
    static MessageFontSource source = DesktopMessageFont;
    return source;
}

}  // namespace

std::optional<QFont> MessageFont() {
    try {
        return Source()();
    } catch (...) {
        return std::nullopt;
    }
}

MessageFontSource SetMessageFontSource(MessageFontSource source) {
    MessageFontSource previous = std::move(Source());
    Source() = source ? std::move(source) : MessageFontSource(DesktopMessageFont);
    return previous;
}

}  // namespace platform
