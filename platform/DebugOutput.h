// The system debug output: where the reader link traces every frame it sends and accepts.
// On Linux each string becomes one line on standard error; tests swap in a capturing sink.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Receives every string written to the debug output. Write may be called from any thread;
// calls are serialised by OutputDebugString, so a sink needs no lock of its own.
class DebugSink {
public:
    virtual ~DebugSink() = default;
    virtual void Write(std::string_view text) = 0;
};

// Writes one string (one line) to the current sink. Safe from any thread.
void OutputDebugString(std::string_view text);

// Replaces the current sink and returns the previous one; nullptr restores standard error.
DebugSink* SetDebugSink(DebugSink* sink);

// Test helper: collects every string written while it lives, restoring the previous sink after.
class DebugCapture : public DebugSink {
public:
    DebugCapture();
    ~DebugCapture() override;
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    void Write(std::string_view text) override;
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    DebugSink* previous_;
};

}  // namespace platform
