// Package configuration helpers: the list walk and the settings file that holds the key text.
#include "PackageConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

constexpr const char* kDefaultConfigPath = "/etc/brindle/brindle.conf";
constexpr std::string_view kKeyTextName = "CipherKeyText";
constexpr std::string_view kKeyTextSetting = "CipherKeyText=";
// Notepad and friends put one in front of a file saved as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class LineKind { Other, Setting, NearMiss };

bool IsNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_';
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A near miss is a line the operator meant as the setting but that the exact form would pass
// over, leaving the program to say the key text is missing while it stands in the file.
LineKind KindOf(std::string_view Line) {
    if (Line.starts_with(kKeyTextSetting)) return LineKind::Setting;
    const std::size_t start = Line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return LineKind::Other;
    Line.remove_prefix(start);
    if (!EqualIgnoringCase(Line.substr(0, kKeyTextName.size()), kKeyTextName))
        return LineKind::Other;
    Line.remove_prefix(kKeyTextName.size());
    // A setting of another name that only begins with this one.
    if (!Line.empty() && IsNameChar(Line.front())) return LineKind::Other;
    return LineKind::NearMiss;
}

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

TKeyTextSetting ReadCipherKeyText(const std::string& Path) {
    std::ifstream in(Path);
    if (!in.is_open()) return {};
    TKeyTextSetting setting{TKeyTextLine::Missing, {}};
    int named = 0;
    bool first = true;
    std::string line;
    while (std::getline(in, line)) {
        if (first && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        first = false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const LineKind kind = KindOf(line);
        if (kind == LineKind::Other) continue;
        // Which of two lines the operator meant is not for the program to guess.
        if (++named > 1) {
            setting = {TKeyTextLine::MoreThanOne, {}};
        } else if (kind == LineKind::Setting) {
            setting = {TKeyTextLine::One, line.substr(kKeyTextSetting.size())};
        } else {
            setting.Line = TKeyTextLine::NotInForm;
        }
    }
    // A read that broke off (a folder, an I/O error) is not a file without the line.
    if (in.bad() || !in.eof()) return {};
    return setting;
}

std::string LoadCipherKeyText() { return ReadCipherKeyText(SettingsFilePath()).Text; }

TPackageConfig WithCipherKeyText(const TPackageConfig& Build) {
    TPackageConfig c = Build;
    c.CipherKeyText = LoadCipherKeyText();
    return c;
}
