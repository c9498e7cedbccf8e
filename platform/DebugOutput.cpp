// Debug output on standard error, with an exchangeable sink for tests.
#include "DebugOutput.h"

#include <cstdio>

namespace platform {
namespace {

class StdErrSink : public DebugSink {
public:
    void Write(std::string_view text) override {
        // The newline and the flush make each string one complete line that shows up immediately.
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

StdErrSink& DefaultSink() {
    static StdErrSink sink;
    return sink;
}

DebugSink* g_sink = nullptr;  // guarded by SinkMutex(); nullptr means standard error

}  // namespace

void OutputDebugString(std::string_view text) {
    // One lock covers both choosing the sink and writing to it, so lines from different threads
    // never interleave and SetDebugSink cannot swap the sink in the middle of a write.
    std::lock_guard lock(SinkMutex());
    (g_sink ? *g_sink : static_cast<DebugSink&>(DefaultSink())).Write(text);
}

DebugSink* SetDebugSink(DebugSink* sink) {
    std::lock_guard lock(SinkMutex());
    DebugSink* previous = g_sink;
    g_sink = sink;
    return previous;
}

// Installs itself as the sink and keeps the one it replaced for the destructor; nested captures
// restore correctly only when they are destroyed in the reverse order of their creation.
DebugCapture::DebugCapture() : previous_(SetDebugSink(this)) {}

DebugCapture::~DebugCapture() { SetDebugSink(previous_); }

void DebugCapture::Write(std::string_view text) {
    // The sink lock serialises writes, but Lines and Clear are called from the test's thread
    // without it, so this object needs its own lock.
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
}

std::vector<std::string> DebugCapture::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void DebugCapture::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace platform
