// Pieces the program's own tests, benchmarks and the emulator program share: the table of
// deliverables, their package keys deciphered (held, never printed), the port names that lead
// the scan to one reader only, and questions about the requests a reader got.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DeliverableConfigs.h"
#include "Tessara.h"
#include "sharevar.h"

// Every deliverable: the program's name and its package configuration (without key text).
struct DeliverableBuild {
    const char* program;
    const TPackageConfig& (*config)();
};

inline constexpr DeliverableBuild kDeliverableBuilds[] = {
    {"brindle-14-15", PackageConfig_brindle_14_15}, {"brindle-5-6", PackageConfig_brindle_5_6},
    {"brindle-8", PackageConfig_brindle_8},         {"brindle-7", PackageConfig_brindle_7},
    {"brindle-4", PackageConfig_brindle_4},         {"brindle-11", PackageConfig_brindle_11},
    {"brindle-15", PackageConfig_brindle_15},       {"brindle-2", PackageConfig_brindle_2},
};

inline void PrintTo(const DeliverableBuild& d, std::ostream* os) { *os << d.program; }

// "brindle-14-15" as a test name may carry it: "brindle_14_15".
inline std::string TestNameOf(const char* program) {
    std::string name = program;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The items of a comma-separated list, as the card job pops them (up to the first empty one).
inline std::vector<std::string> ListItems(std::string List) {
    std::vector<std::string> items;
    std::string item;
    for (ExtractItem(List, ",", 1, true, item); !item.empty();
         ExtractItem(List, ",", 1, true, item))
        items.push_back(item);
    return items;
}

// The package key of each sector of the configuration, as the cipher module gives it with the
// configuration's key text; a key it does not give whole is left out. Secrets: compare them,
// never print them.
inline std::map<int, TSectorKey> DecipherPackageKeys(const TPackageConfig& config) {
    std::map<int, TSectorKey> out;
    std::string packages = config.PackageList, keys = config.KeyList, package, item;
    for (;;) {
        ExtractItem(packages, ",", 1, true, package);
        ExtractItem(keys, ",", 1, true, item);
        if (package.empty()) break;
        const char* clear = DecryptString(item.c_str(), config.CipherKeyText.c_str());
        TSectorKey key{};
        if (clear != nullptr && std::strlen(clear) >= key.size()) {
            std::memcpy(key.data(), clear, key.size());
            out[std::stoi(package)] = key;
        }
    }
    return out;
}

// Overrides for com1 .. com15 (platform::SetPortNameOverrides): every name leads to a path
// that does not exist, except those given, so no scan ever reaches a port of the machine.
inline std::map<std::string, std::string> PortNames(
    const std::map<int, std::string>& present = {}) {
    std::map<std::string, std::string> names;
    for (int n = 1; n <= 15; ++n) {
        const auto it = present.find(n);
        names["com" + std::to_string(n)] =
            it != present.end() ? it->second : "/nonexistent/brindle-com" + std::to_string(n);
    }
    return names;
}

// Questions about the request payloads a reader got (ReaderEmulator::Payloads()).
inline std::size_t CountOf(const std::vector<TByteString>& payloads, const TByteString& payload) {
    return static_cast<std::size_t>(std::count(payloads.begin(), payloads.end(), payload));
}
inline bool Received(const std::vector<TByteString>& payloads, const TByteString& payload) {
    return CountOf(payloads, payload) != 0;
}
inline bool ReceivedStarting(const std::vector<TByteString>& payloads, const TByteString& prefix) {
    return std::any_of(payloads.begin(), payloads.end(), [&](const TByteString& p) {
        return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
    });
}
