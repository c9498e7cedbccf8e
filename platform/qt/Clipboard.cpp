// The desktop clipboard through QClipboard.
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <stdexcept>

namespace platform {
namespace {

class QtClipboard : public Clipboard {
public:
    // X11 and Wayland have no "held open" state; without a GUI application, though, there is
    // no clipboard to claim at all.
    bool Open() override { return qGuiApp != nullptr; }

    void SetText(const QString& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) throw std::runtime_error("Cannot set clipboard data");
        clipboard->setText(text, QClipboard::Clipboard);
    }

    void Close() override {}

    QString Text() const override {
        if (qGuiApp == nullptr) return {};
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    }
};

Clipboard*& Replacement() {
    static Clipboard* replacement = nullptr;
    return replacement;
}

}  // namespace

Clipboard& SystemClipboard() {
    static QtClipboard clipboard;
    return clipboard;
}

Clipboard& CurrentClipboard() {
    Clipboard* replacement = Replacement();
    return replacement != nullptr ? *replacement : SystemClipboard();
}

Clipboard* SetClipboard(Clipboard* replacement) {
    Clipboard* previous = Replacement();
    Replacement() = replacement == &SystemClipboard() ? nullptr : replacement;
    return previous;
}

}  // namespace platform
