// Small pieces the benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "DebugOutput.h"

namespace bench {

using Ms = std::chrono::duration<double, std::milli>;

// Swallows the frame traces, which would otherwise dominate the figures.
class QuietSink : public platform::DebugSink {
public:
    void Write(std::string_view) override {}
};

// The p-quantile (0..1) of the samples, nearest rank; v must not be empty.
inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[at];
}

}  // namespace bench
