// Package configuration: counting the packages, finding and reading the key-text setting, and
// filling it into a build's configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "ConfigFile.h"
#include "DeliverableConfigs.h"
#include "PackageConfig.h"

namespace {

// Entries are separated by commas, and an empty list counts as zero, not as one empty entry.
TEST(PackageCount, CountsEntries) {
    const std::pair<const char*, int> cases[] = {{"", 0}, {"8", 1}, {"5,6", 2}, {"4,5,6", 3}};
    for (const auto& [list, count] : cases) {
        TPackageConfig c;
        c.PackageList = list;
        EXPECT_EQ(c.PackageCount(), count) << list;
    }
}

// Line is how the file's setting lines were classified. Text defaults to "", which is what every
// case other than One expects.
struct KeyTextCase {
    const char* name;
    const char* contents;  // nullptr: no file at all
    TKeyTextLine line;
    const char* text = "";
};

void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << c.name; }

class ReadCipherKeyTextTest : public ::testing::TestWithParam<KeyTextCase> {};

// Without contents, the path points into a directory the test never creates, so reading it must
// give NoFile.
TEST_P(ReadCipherKeyTextTest, ReadsTheSetting) {
    const KeyTextCase& c = GetParam();
    std::optional<TempConfigFile> file;
    std::string path =
        (std::filesystem::temp_directory_path() / "brindle-no-such-dir" / "brindle.conf").string();
    if (c.contents != nullptr) {
        file.emplace(c.contents);
        path = file->path();
    }
    // The direct read, given the path.
    const TKeyTextSetting setting = ReadCipherKeyText(path);
    EXPECT_EQ(setting.Line, c.line);
    EXPECT_EQ(setting.Text, c.text);
    // The program's own path: the one BRINDLE_CONFIG names, read as empty unless it holds one
    // line in the setting's form.
    ScopedConfigEnv env(path);
    EXPECT_EQ(SettingsFilePath(), path);
    EXPECT_EQ(LoadCipherKeyText(), c.text);
}

using enum TKeyTextLine;

// Only a line that is exactly "CipherKeyText=" plus its value counts, after an optional byte-order
// mark at the start of the file. A final CR or LF is dropped, but all other whitespace stays in
// the value. Wrong case, whitespace before the name, whitespace around "=" or a missing "=" make
// NotInForm. A comment or a longer name is not the setting at all and gives Missing. Any two lines
// that are each the setting or a near miss give MoreThanOne, even if they are identical.
const KeyTextCase kKeyTextCases[] = {
    {"OnlyLine", "CipherKeyText=TestText\n", One, "TestText"},
    {"AmongOthers", "# comment\nOther=1\nCipherKeyText=Abc def\nMore=2\n", One, "Abc def"},
    // Spaces after "=" and at the end belong to the value: the form is only what precedes it.
    {"TakenAsWritten", "CipherKeyText= Abc \n", One, " Abc "},
    {"TabsTakenAsWritten", "CipherKeyText=\tAbc\t\n", One, "\tAbc\t"},
    {"WindowsLineEnd", "CipherKeyText=TestText\r\n", One, "TestText"},
    {"NoFinalNewline", "CipherKeyText=TestText", One, "TestText"},
    {"EmptyValue", "CipherKeyText=\n", One, ""},
    // "\uFEFF" is the byte-order mark, EF BB BF in UTF-8.
    {"ByteOrderMark", "\uFEFFCipherKeyText=TestText\n", One, "TestText"},
    {"ByteOrderMarkWindowsLineEnds", "\uFEFF# settings\r\nCipherKeyText=TestText\r\n", One,
     "TestText"},
    {"LineMissing", "Other=1\n# CipherKeyText=TestText\n", Missing},
    {"IndentedComment", " # CipherKeyText=TestText\n\t#CipherKeyText=TestText\n", Missing},
    {"SettingOfALongerName", "CipherKeyTextOld=TestText\nCipherKeyText_2=TestText\n", Missing},
    {"EmptyFile", "", Missing},
    {"OnlyAByteOrderMark", "\uFEFF", Missing},
    {"SpaceBeforeName", " CipherKeyText=TestText\n", NotInForm},
    {"TabBeforeName", "\tCipherKeyText=TestText\n", NotInForm},
    {"SpaceBeforeEquals", "CipherKeyText =TestText\n", NotInForm},
    {"SpacesAroundEquals", "CipherKeyText = TestText\n", NotInForm},
    {"TabBeforeEquals", "CipherKeyText\t=TestText\r\n", NotInForm},
    {"LowerCase", "cipherkeytext=TestText\n", NotInForm},
    {"UpperCase", "CIPHERKEYTEXT=TestText\n", NotInForm},
    {"NoEquals", "CipherKeyText TestText\n", NotInForm},
    {"NameAlone", "CipherKeyText\n", NotInForm},
    {"ByteOrderMarkThenSpace", "\uFEFF CipherKeyText=TestText\n", NotInForm},
    {"TwoLines", "CipherKeyText=One\nCipherKeyText=Two\n", MoreThanOne},
    {"SameLineTwice", "CipherKeyText=TestText\nCipherKeyText=TestText\n", MoreThanOne},
    {"LineAndNearMiss", "CipherKeyText=TestText\ncipherkeytext=TestText\n", MoreThanOne},
    {"NearMissAndLine", " CipherKeyText=TestText\nCipherKeyText=TestText\n", MoreThanOne},
    {"TwoNearMisses", "CipherKeyText =One\n CipherKeyText=Two\n", MoreThanOne},
    {"NoFile", nullptr, NoFile},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadCipherKeyTextTest, ::testing::ValuesIn(kKeyTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty variable counts as unset, so the fixed machine-wide path is used.
TEST(SettingsFilePath, AnEmptyVariableLeavesTheMachinesFile) {
    ScopedConfigEnv env("");
    EXPECT_EQ(SettingsFilePath(), "/etc/brindle/brindle.conf");
}

// The build's configuration comes back as a changed copy. The build itself keeps an empty
// CipherKeyText, and only that field differs between the two.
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
