// The error box shown for an exception that a handler let out, and the hook tests use to
// record it instead.
#include "HandlerGuard.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {
namespace {

void DefaultPresenter(const std::string& text) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromStdString(text));
}

ErrorPresenter& Presenter() {
    static ErrorPresenter presenter = DefaultPresenter;
    return presenter;
}

}  // namespace

ErrorPresenter SetErrorPresenter(ErrorPresenter presenter) {
    ErrorPresenter previous = std::move(Presenter());
    Presenter() = presenter ? std::move(presenter) : ErrorPresenter(DefaultPresenter);
    return previous;
}

void ShowException(const std::string& text) {
    try {
        Presenter()(text);
    } catch (...) {
        // Nothing sensible is left to do if even the error box fails.
    }
}

}  // namespace platform
