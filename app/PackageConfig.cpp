// Package configuration helpers: the list walk and the settings file that holds the key text.
#include "PackageConfig.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

constexpr const char* kDefaultConfigPath = "/etc/brindle/brindle.conf";
constexpr std::string_view kKeyTextSetting = "CipherKeyText=";

}  // namespace

int TPackageConfig::PackageCount() const {
    if (PackageList.empty()) return 0;
    int n = 1;
    for (char c : PackageList) n += c == ',';
    return n;
}

void ExtractItem(std::string& List, const std::string& Delim, int Index, bool Remove,
                 std::string& Item) {
    Item.clear();
    if (List.empty()) return;
    // 1-based position of the delimiter, 0 when absent; an empty delimiter is never found.
    const std::size_t at = Delim.empty() ? std::string::npos : List.find(Delim);
    const std::size_t p = at == std::string::npos ? 0 : at + 1;
    if (p == 0) {
        Item = List;
        if (Remove) List.clear();
    } else {
        Item = List.substr(0, p - 1);
        // Only the one delimiter character goes with the item.
        if (Remove) List.erase(0, p);
    }
    if (Index <= 1) return;
    if (p == 0) {
        Item.clear();
    } else if (Remove) {
        ExtractItem(List, Delim, Index - 1, Remove, Item);
    } else {
        std::string rest = List.substr(p);
        ExtractItem(rest, Delim, Index - 1, false, Item);
    }
}

std::string SettingsFilePath() {
    const char* env = std::getenv("BRINDLE_CONFIG");
    return env != nullptr && *env != '\0' ? env : kDefaultConfigPath;
}

std::optional<std::string> ReadCipherKeyText(const std::string& Path) {
    std::ifstream in(Path);
    if (!in.is_open()) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(kKeyTextSetting)) return line.substr(kKeyTextSetting.size());
    }
    // A read that broke off (a folder, an I/O error) is not a file without the line.
    if (in.bad() || !in.eof()) return std::nullopt;
    return std::string();
}

std::string LoadCipherKeyText() { return ReadCipherKeyText(SettingsFilePath()).value_or(""); }

TPackageConfig WithCipherKeyText(const TPackageConfig& Build) {
    TPackageConfig c = Build;
    c.CipherKeyText = LoadCipherKeyText();
    return c;
}
