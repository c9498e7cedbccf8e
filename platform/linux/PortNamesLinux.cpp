// How the program's port names ("com1".."com15") map onto Linux devices.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "SerialPort.h"

namespace platform {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::mutex& OverrideMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string>& Overrides() {  // keys lower-case; guarded by OverrideMutex
    static std::map<std::string, std::string> overrides;
    return overrides;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ResolvePortName(const std::string& name) {
    const std::string lower = Lower(name);
    {
        std::lock_guard lock(OverrideMutex());
        const auto it = Overrides().find(lower);
        if (it != Overrides().end()) return it->second;
    }
    // The name must be "com" plus one to nine digits, so the number always fits std::stoull and no
    // leading-zero or empty number reaches it.
    if (lower.size() < 4 || lower.size() > 12 || lower.compare(0, 3, "com") != 0) return name;
    const std::string digits = lower.substr(3);
    // A leading zero is refused, so "com0" and "com07" come back unchanged.
    if (digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return name;

    const std::string link = "/dev/com" + digits;
    if (PathExists(link)) return link;
    // For example, "COM3" lowers to "com3", tries /dev/com3, and otherwise gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(std::stoull(digits) - 1);
}

void SetPortNameOverrides(std::map<std::string, std::string> overrides) {
    std::map<std::string, std::string> lowered;
    // Keys are lowered before the lock is taken; names that differ only in case collapse into one
    // entry, and the one later in the map's order wins.
    for (auto& [name, path] : overrides) lowered[Lower(name)] = std::move(path);
    std::lock_guard lock(OverrideMutex());
    Overrides() = std::move(lowered);
}

}  // namespace platform
