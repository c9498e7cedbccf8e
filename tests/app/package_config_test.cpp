// Package configuration: counting the packages, reading the key-text setting, and filling it
// into a build's configuration.
#include <gtest/gtest.h>

#include <filesystem>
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
    const char* expected;
};

void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << c.name; }

class LoadCipherKeyTextTest : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(LoadCipherKeyTextTest, ReadsTheSetting) {
    const KeyTextCase& c = GetParam();
    if (c.contents == nullptr) {
        ScopedConfigEnv env(
            (std::filesystem::temp_directory_path() / "brindle-no-such-dir" / "brindle.conf")
                .string());
        EXPECT_EQ(LoadCipherKeyText(), c.expected);
    } else {
        TempConfigFile file(c.contents);
        ScopedConfigEnv env(file.path());
        EXPECT_EQ(LoadCipherKeyText(), c.expected);
    }
}

const KeyTextCase kKeyTextCases[] = {
    {"OnlyLine", "CipherKeyText=TestText\n", "TestText"},
    {"AmongOthers", "# comment\nOther=1\nCipherKeyText=Abc def\nMore=2\n", "Abc def"},
    {"WindowsLineEnd", "CipherKeyText=TestText\r\n", "TestText"},
    {"NoFinalNewline", "CipherKeyText=TestText", "TestText"},
    {"FirstLineWins", "CipherKeyText=One\nCipherKeyText=Two\n", "One"},
    {"LineMissing", "Other=1\n# CipherKeyText=TestText\n", ""},
    {"EmptyFile", "", ""},
    {"NoFile", nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Files, LoadCipherKeyTextTest, ::testing::ValuesIn(kKeyTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
