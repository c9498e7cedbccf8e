// Test helpers of the reader link: byte and trace helpers, and a serial port double whose line
// a test fills by hand or through a responder that answers each write. Free of GoogleTest, so
// that the fuzz harnesses can use it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SerialPort.h"
#include "TestSupport.h"
#include "sharevar.h"

// Bytes from..to of b.
inline TByteString Slice(const TByteString& b, std::size_t from, std::size_t to) {
    return TByteString(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(to));
}

// b with the byte at `at` replaced.
inline TByteString With(TByteString b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

// The trace lines that start with `prefix`, without it.
inline std::vector<std::string> TracedWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

// The far end of a FakeSerialPort: what was written, what waits to be read, and how the port
// misbehaves. Shared between the test and the port object (which the link owns). Thread-safe.
class FakeLine {
public:
    // Called on the writer's thread after each successful write, without the line's lock;
    // it may Queue() an answer.
    using Responder = std::function<void(const TByteString& written, FakeLine& line)>;

    void Queue(const TByteString& bytes) {
        std::lock_guard lock(mutex_);
        rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    }
    std::size_t Queued() const {
        std::lock_guard lock(mutex_);
        return rx_.size();
    }
    // Blocks until every queued byte has been read, or `timeout` ran out; true when drained.
    bool WaitUntilDrained(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return rx_.empty(); });
    }
    // Successful writes, in order.
    std::vector<TByteString> Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    bool WaitForWrites(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return writes_.size() >= count; });
    }
    void SetResponder(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    // Every write from now on fails, as on an unplugged adapter.
    void FailWrites(bool fail = true) {
        std::lock_guard lock(mutex_);
        failWrites_ = fail;
    }
    void FailOpen(bool fail = true) {
        std::lock_guard lock(mutex_);
        failOpen_ = fail;
    }
    void RefuseSettings(bool refuse = true) {
        std::lock_guard lock(mutex_);
        refuseSettings_ = refuse;
    }
    // Every call of Write, failed ones included.
    int WriteCalls() const {
        std::lock_guard lock(mutex_);
        return writeCalls_;
    }
    int Opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    std::vector<std::string> OpenedNames() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    friend class FakeSerialPort;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::uint8_t> rx_;
    std::vector<TByteString> writes_;
    Responder responder_;
    bool failWrites_ = false;
    bool failOpen_ = false;
    bool refuseSettings_ = false;
    int opens_ = 0;
    int writeCalls_ = 0;
    std::vector<std::string> names_;
};

class FakeSerialPort : public platform::SerialPort {
public:
    explicit FakeSerialPort(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

    bool Open(const std::string& name) override {
        std::lock_guard lock(line_->mutex_);
        ++line_->opens_;
        line_->names_.push_back(name);
        if (line_->failOpen_) return false;
        open_ = true;
        return true;
    }
    bool Configure() override {
        std::lock_guard lock(line_->mutex_);
        return open_ && !line_->refuseSettings_;
    }
    bool IsOpen() const override {
        std::lock_guard lock(line_->mutex_);
        return open_;
    }
    void Close() override {
        std::lock_guard lock(line_->mutex_);
        open_ = false;
    }
    bool Write(const std::uint8_t* data, std::size_t count) override {
        FakeLine::Responder responder;
        TByteString written(data, data + count);
        {
            std::lock_guard lock(line_->mutex_);
            ++line_->writeCalls_;
            if (!open_ || line_->failWrites_) return false;
            line_->writes_.push_back(written);
            responder = line_->responder_;
        }
        line_->changed_.notify_all();
        if (responder) responder(written, *line_);
        return true;
    }
    bool QueuedCount(std::size_t& count) override {
        std::lock_guard lock(line_->mutex_);
        if (!open_) return false;
        count = line_->rx_.size();
        return true;
    }
    bool PurgeReceive() override {
        std::lock_guard lock(line_->mutex_);
        if (!open_) return false;
        line_->rx_.clear();
        line_->changed_.notify_all();
        return true;
    }
    bool Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override {
        std::lock_guard lock(line_->mutex_);
        got = 0;
        if (!open_) return false;
        while (got < max && !line_->rx_.empty()) {
            buffer[got++] = line_->rx_.front();
            line_->rx_.pop_front();
        }
        if (line_->rx_.empty()) line_->changed_.notify_all();
        return true;
    }

private:
    std::shared_ptr<FakeLine> line_;
    bool open_ = false;  // guarded by the line's mutex
};
