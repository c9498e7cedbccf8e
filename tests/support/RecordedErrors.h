// While it lives, the texts of exceptions that escape a form's handlers are recorded here
// instead of being shown in an error box, so that a test can check them and nothing waits
// for an operator.
#pragma once

#include <string>
#include <vector>

#include "HandlerGuard.h"

class RecordedErrors {
public:
    // GUI thread only; the previous presenter comes back on destruction.
    RecordedErrors()
        : previous_(platform::SetErrorPresenter(
              [this](const std::string& text) { texts_.push_back(text); })) {}
    ~RecordedErrors() { platform::SetErrorPresenter(std::move(previous_)); }
    RecordedErrors(const RecordedErrors&) = delete;
    RecordedErrors& operator=(const RecordedErrors&) = delete;

    const std::vector<std::string>& Texts() const { return texts_; }
    bool Empty() const { return texts_.empty(); }
    // The first text, or "" when there is none: for failure messages.
    std::string First() const { return texts_.empty() ? std::string() : texts_.front(); }

private:
    std::vector<std::string> texts_;
    platform::ErrorPresenter previous_;
};
