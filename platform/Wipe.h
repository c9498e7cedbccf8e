// Overwriting memory that held a package key before it is reused or freed. One call for every
// room, so that the rule "every copy of a key is wiped after use" has one way to be followed.
#pragma once

#include <cstddef>

namespace platform {

// Zeroes Count bytes at Data; the compiler may not drop it as a store to memory about to die.
// Any thread; never throws.
void Wipe(void* Data, std::size_t Count) noexcept;

// Zeroes a byte container's elements in place when it goes out of scope, however it is left.
// The container must not grow meanwhile: a reallocation would free a copy unwiped.
template <class Bytes>
class WipeOnExit {
public:
    explicit WipeOnExit(Bytes& B) noexcept : bytes_(B) {}
    ~WipeOnExit() { Wipe(bytes_.data(), bytes_.size() * sizeof(*bytes_.data())); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Bytes& bytes_;
};

}  // namespace platform
