// Whether a test that cannot run here may skip. With BRINDLE_NO_SKIP=1 (as CI sets it) it fails
// instead and says why, so that a machine without what a test needs cannot pass it unseen.
#pragma once

#include <cstdlib>
#include <string_view>

inline bool SkipIsFailure() {
    const char* value = std::getenv("BRINDLE_NO_SKIP");
    return value != nullptr && std::string_view(value) == "1";
}
