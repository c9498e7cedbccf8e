// Stand-in for the VCL's default handling of an exception that leaves an event handler:
// the exception's text is shown in an error box and the window stays open. No exception
// may unwind through Qt's event loop, so every handler the forms bind runs through RunGuarded.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace platform {

// Shows the text of an exception that escaped a handler. GUI thread only.
using ErrorPresenter = std::function<void(const std::string& text)>;

// Replaces the presenter (tests record instead of showing a modal box); returns the old one.
// An empty presenter restores the default error box.
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

// Hands the text to the current presenter.
void ShowException(const std::string& text);

// Runs a handler; whatever it throws is shown and swallowed. GUI thread only.
template <class Handler>
void RunGuarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("未知错误");
    }
}

}  // namespace platform
