// The hex parser the tests write their frames with.
#include "TestSupport.h"

#include <sstream>
#include <stdexcept>

TByteString HexBytes(const std::string& text) {
    TByteString out;
    std::istringstream in(text);
    std::string token;
    // Empty or all-space text yields no bytes.
    while (in >> token) {
        std::size_t used = 0;
        const unsigned long value = std::stoul(token, &used, 16);
        // A token like "1G" stops the parse early, and "100" is over 0xFF; both throw rather than
        // give a partial or truncated byte.
        if (used != token.size() || value > 0xFF) throw std::invalid_argument("bad hex: " + token);
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}
