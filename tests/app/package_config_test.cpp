// Package configuration: counting the packages, finding and reading the key-text setting, and
// filling it into a build's configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "ConfigFile.h"
#include "DeliverableConfigs.h"
#include "PackageConfig.h"

namespace {

TEST(PackageCount, CountsEntries) {
    const std::pair<const char*, int> cases[] = {{"", 0}, {"8", 1}, {"5,6", 2}, {"4,5,6", 3}};
    for (const auto& [list, count] : cases) {
        TPackageConfig c;
        c.PackageList = list;
        EXPECT_EQ(c.PackageCount(), count) << list;
    }
}

struct KeyTextCase {
    const char* name;
    const char* contents;  // nullptr: no file at all
    const char* expected;  // nullptr: the file cannot be read
};

void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << c.name; }

class ReadCipherKeyTextTest : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(ReadCipherKeyTextTest, ReadsTheSetting) {
    const KeyTextCase& c = GetParam();
    std::optional<TempConfigFile> file;
    std::string path =
        (std::filesystem::temp_directory_path() / "brindle-no-such-dir" / "brindle.conf").string();
    if (c.contents != nullptr) {
        file.emplace(c.contents);
        path = file->path();
    }
    const std::optional<std::string> expected =
        c.expected ? std::optional<std::string>(c.expected) : std::nullopt;
    EXPECT_EQ(ReadCipherKeyText(path), expected);
    // The program's own path: the one BRINDLE_CONFIG names, an unreadable file read as empty.
    ScopedConfigEnv env(path);
    EXPECT_EQ(SettingsFilePath(), path);
    EXPECT_EQ(LoadCipherKeyText(), expected.value_or(""));
}

const KeyTextCase kKeyTextCases[] = {
    {"OnlyLine", "CipherKeyText=TestText\n", "TestText"},
    {"AmongOthers", "# comment\nOther=1\nCipherKeyText=Abc def\nMore=2\n", "Abc def"},
    {"TakenAsWritten", "CipherKeyText= Abc \n", " Abc "},
    {"WindowsLineEnd", "CipherKeyText=TestText\r\n", "TestText"},
    {"NoFinalNewline", "CipherKeyText=TestText", "TestText"},
    {"FirstLineWins", "CipherKeyText=One\nCipherKeyText=Two\n", "One"},
    {"LineMissing", "Other=1\n# CipherKeyText=TestText\n", ""},
    {"EmptyFile", "", ""},
    {"NoFile", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadCipherKeyTextTest, ::testing::ValuesIn(kKeyTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFilePath, AnEmptyVariableLeavesTheMachinesFile) {
    ScopedConfigEnv env("");
    EXPECT_EQ(SettingsFilePath(), "/etc/brindle/brindle.conf");
}

TEST(WithCipherKeyText, FillsOnlyTheKeyTextFromTheSetting) {
    TempConfigFile file("CipherKeyText=TestText\n");
    ScopedConfigEnv env(file.path());
    const TPackageConfig& build = PackageConfig_brindle_14_15();
    const TPackageConfig c = WithCipherKeyText(build);
    EXPECT_EQ(c.CipherKeyText, "TestText");
    EXPECT_EQ(c.PackageList, build.PackageList);
    EXPECT_EQ(c.KeyList, build.KeyList);
    EXPECT_EQ(c.Title, build.Title);
    EXPECT_TRUE(build.CipherKeyText.empty());
}

}  // namespace
