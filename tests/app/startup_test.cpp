// The program start: a deliverable starts only with a sound key text in its settings file, and
// otherwise says once, in a dialog and on standard error, what is wrong with which file. The
// check of the key text itself: the check item and every package key the job would reach.
#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp

#include <QString>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ConfigFile.h"
#include "DeliverableConfigs.h"
#include "KeyTextCheck.h"
#include "ModalDriver.h"
#include "ProgramStart.h"
#include "Tessara.h"
#include "TessaraEncipher.h"

namespace {

namespace fs = std::filesystem;

std::string ShippedKeyText() {
    ScopedConfigEnv env(BRINDLE_SHIPPED_CONFIG);
    return LoadCipherKeyText();
}

bool GivesAKey(const std::string& Item, const std::string& KeyText) {
    return std::strlen(DecryptString(Item.c_str(), KeyText.c_str())) >= 6;
}

// A typo of Right (one printable character changed or put in) that the module's check byte
// lets through for every item of Config: with it, each item deciphers to a wrong key that looks
// sound, and only the check item can tell. Empty when there is none among them.
std::string LuckyTypo(const TPackageConfig& Config, const std::string& Right) {
    const auto items = ListItems(Config.KeyList);
    const auto passesAll = [&items](const std::string& typo) {
        for (const auto& item : items)
            if (!GivesAKey(item, typo)) return false;
        return true;
    };
    for (std::size_t at = 0; at <= Right.size(); ++at) {
        for (char c = ' '; c <= '~'; ++c) {
            std::vector<std::string> typos{Right.substr(0, at) + c + Right.substr(at)};
            if (at < Right.size()) typos.push_back(Right.substr(0, at) + c + Right.substr(at + 1));
            for (const auto& typo : typos)
                if (typo != Right && passesAll(typo)) return typo;
        }
    }
    return {};
}

// The table runs on a one-package build, so that one lucky typo can pass its whole key list.
const TPackageConfig& Build() { return PackageConfig_brindle_8(); }

enum class Start { Yes, NoFile, NoKeyText, WrongKeyText, NotInForm, MoreThanOne };

enum class File {
    None,
    WithoutTheLine,
    Lines,
    WindowsLines,
    MarkedLines,         // Lines after a UTF-8 byte-order mark
    MarkedWindowsLines,  // WindowsLines after a UTF-8 byte-order mark
    TwoLines,            // Lines with a second key-text line after the first
};

struct SettingsCase {
    const char* name;
    File file;
    std::string (*value)(const std::string& right);  // the setting made from the right text
    Start start;
    bool passesTheCheckBytes;                // the value gives a sound-looking key for every item
    const char* setting = "CipherKeyText=";  // what stands before the value on its line
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

std::string Contents(File file, const std::string& setting, const std::string& value) {
    const std::string mark = "\uFEFF";  // the UTF-8 byte-order mark, EF BB BF
    switch (file) {
        case File::None:
            return {};
        case File::WithoutTheLine:
            return "# settings\nOther=1\n# " + setting + value + "\n";
        case File::Lines:
            return "# settings\n" + setting + value + "\nOther=1\n";
        case File::WindowsLines:
            return "# settings\r\n" + setting + value + "\r\nOther=1\r\n";
        case File::MarkedLines:
            return mark + setting + value + "\nOther=1\n";
        case File::MarkedWindowsLines:
            return mark + setting + value + "\r\nOther=1\r\n";
        case File::TwoLines:
            return "# settings\nCipherKeyText=" + value + "\nOther=1\n" + setting + value + "\n";
    }
    return {};
}

std::string SwapCase(const std::string& r) {
    std::string s = r;
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return s;
}

std::string Right(const std::string& r) { return r; }

const SettingsCase kSettings[] = {
    {"NoFile", File::None, Right, Start::NoFile, false},
    {"NoKeyTextLine", File::WithoutTheLine, Right, Start::NoKeyText, false},
    {"EmptyValue", File::Lines, [](const std::string&) { return std::string(); }, Start::NoKeyText,
     false},
    {"SpaceAfterValue", File::Lines, [](const std::string& r) { return r + " "; },
     Start::WrongKeyText, false},
    {"LastLetterLost", File::Lines, [](const std::string& r) { return r.substr(0, r.size() - 1); },
     Start::WrongKeyText, false},
    {"CaseChanged", File::Lines, SwapCase, Start::WrongKeyText, false},
    {"LetterDoubled", File::Lines, [](const std::string& r) { return r.substr(0, 1) + r; },
     Start::WrongKeyText, false},
    {"TypoThatPassesTheItemsCheckBytes", File::Lines,
     [](const std::string& r) { return LuckyTypo(Build(), r); }, Start::WrongKeyText, true},
    // A space after "=" is the value's own: the text is then another one.
    {"SpaceBeforeValue", File::Lines, [](const std::string& r) { return " " + r; },
     Start::WrongKeyText, false},
    {"RightTextWindowsLineEnds", File::WindowsLines, Right, Start::Yes, false},
    {"RightText", File::Lines, Right, Start::Yes, false},
    {"RightTextAfterAByteOrderMark", File::MarkedLines, Right, Start::Yes, false},
    {"RightTextAfterAByteOrderMarkWindowsLineEnds", File::MarkedWindowsLines, Right, Start::Yes,
     false},
    // The right text in a line not quite in the setting's form: the form is what to fix.
    {"SpaceBeforeName", File::Lines, Right, Start::NotInForm, false, " CipherKeyText="},
    {"TabBeforeName", File::WindowsLines, Right, Start::NotInForm, false, "\tCipherKeyText="},
    {"SpaceBeforeEquals", File::Lines, Right, Start::NotInForm, false, "CipherKeyText ="},
    {"SpacesAroundEquals", File::Lines, Right, Start::NotInForm, false, "CipherKeyText = "},
    {"NameInLowerCase", File::Lines, Right, Start::NotInForm, false, "cipherkeytext="},
    {"SpaceAfterAByteOrderMark", File::MarkedLines, Right, Start::NotInForm, false,
     " CipherKeyText="},
    // Even when both lines hold the right text, the file is to say it once.
    {"RightLineTwice", File::TwoLines, Right, Start::MoreThanOne, false},
    {"RightLineAndANearMiss", File::TwoLines, Right, Start::MoreThanOne, false, "CIPHERKEYTEXT="},
    {"RightLineAndAnotherText", File::TwoLines, [](const std::string& r) { return r + "x"; },
     Start::MoreThanOne, false},
};

// What the message says after the file's path.
const char* FaultText(Start start) {
    switch (start) {
        case Start::Yes:
            return "";
        case Start::NoFile:
            return "不存在或无法读取。";
        case Start::NoKeyText:
            return "中缺少密钥文本CipherKeyText。";
        case Start::WrongKeyText:
            return "中的密钥文本CipherKeyText不正确。";
        case Start::NotInForm:
            return "中的密钥文本一行应写作CipherKeyText=密钥文本，行首无空格，等号前后无空格。";
        case Start::MoreThanOne:
            return "中有多行密钥文本CipherKeyText，只能有一行。";
    }
    return "";
}

class StartupTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(StartupTest, StartsOnlyWithASoundKeyText) {
    const SettingsCase& c = GetParam();
    const std::string right = ShippedKeyText();
    ASSERT_FALSE(right.empty());
    const TPackageConfig& build = Build();
    const std::string value = c.value(right);
    if (c.start == Start::WrongKeyText) {
        ASSERT_NE(value, right);
    }
    if (c.passesTheCheckBytes) {
        // Proof that the check item, not the module's check byte, is what refuses it.
        ASSERT_FALSE(value.empty()) << "no typo passes the items' check bytes";
    }

    std::optional<TempConfigFile> file;
    std::string path =
        (fs::temp_directory_path() / "brindle-no-such-dir" / "brindle.conf").string();
    if (c.file != File::None) {
        file.emplace(Contents(c.file, c.setting, value));
        path = file->path();
    }
    ScopedConfigEnv env(path);
    ModalDriver dialogs;
    std::ostringstream errors;
    const auto config = StartupPackageConfig(build, KeyTextCheckItem(), errors);

    if (c.start == Start::Yes) {
        ASSERT_TRUE(config.has_value()) << errors.str();
        EXPECT_EQ(config->CipherKeyText, right);
        EXPECT_EQ(config->PackageList, build.PackageList);
        EXPECT_EQ(config->KeyList, build.KeyList);
        EXPECT_EQ(config->Title, build.Title);
        EXPECT_TRUE(dialogs.Shown().empty());
        EXPECT_EQ(errors.str(), "");
        return;
    }

    EXPECT_FALSE(config.has_value());
    const std::string message = "设置文件" + path + FaultText(c.start);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(dialogs.Shown()[0].text.toStdString(), message);
    EXPECT_EQ(errors.str(), message + "\n");
    for (const std::string& secret : {right, value}) {
        if (secret.empty()) continue;
        EXPECT_EQ(dialogs.Shown()[0].text.toStdString().find(secret), std::string::npos);
        EXPECT_EQ(errors.str().find(secret), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, StartupTest, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, AFolderInPlaceOfTheSettingsFileIsNoFile) {
    std::string templ = (fs::temp_directory_path() / "brindle-conf-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path folder = templ;
    ScopedConfigEnv env(folder.string());
    ModalDriver dialogs;
    std::ostringstream errors;
    EXPECT_FALSE(StartupPackageConfig(PackageConfig_brindle_8(), KeyTextCheckItem(), errors));
    EXPECT_EQ(errors.str(), "设置文件" + folder.string() + "不存在或无法读取。\n");
    EXPECT_EQ(dialogs.Shown().size(), 1u);
    fs::remove(folder);
}

// The check on a configuration of its own making, so that each way of failing is one change.
struct CheckCase {
    const char* name;
    void (*change)(TPackageConfig& config, std::string& checkItem);
    TKeyTextFault fault;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

constexpr char kText[] = "Test key text";

const CheckCase kChecks[] = {
    {"Sound", [](TPackageConfig&, std::string&) {}, TKeyTextFault::None},
    {"NoKeyText", [](TPackageConfig& c, std::string&) { c.CipherKeyText.clear(); },
     TKeyTextFault::NoKeyText},
    {"CheckItemOfAnotherText",
     [](TPackageConfig&, std::string& item) {
         item = tessara::EncryptString(kKeyTextCheckBlock, "Other key text");
     },
     TKeyTextFault::WrongKeyText},
    {"CheckItemOfAnotherBlock",
     [](TPackageConfig&, std::string& item) {
         item = tessara::EncryptString({1, 2, 3, 4, 5, 6}, kText);
     },
     TKeyTextFault::WrongKeyText},
    {"CheckItemDamaged", [](TPackageConfig&, std::string& item) { item[13] = 'X'; },
     TKeyTextFault::WrongKeyText},
    {"SecondKeyOfAnotherText",
     [](TPackageConfig& c, std::string&) {
         c.KeyList = c.KeyList.substr(0, 15) +
                     tessara::EncryptString({0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB}, "Other key text");
     },
     TKeyTextFault::WrongKeyText},
    {"SecondKeyMissing",
     [](TPackageConfig& c, std::string&) { c.KeyList = c.KeyList.substr(0, 14); },
     TKeyTextFault::WrongKeyText},
    // The job never reaches a key beyond the last package: it is not judged.
    {"KeyBeyondTheLastPackage", [](TPackageConfig& c, std::string&) { c.KeyList += ",NOTANITEM"; },
     TKeyTextFault::None},
};

class CheckKeyTextTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckKeyTextTest, Judges) {
    TPackageConfig config;
    config.PackageList = "14,15";
    // Fixed keys: a result by chance would then show every time, never now and then.
    config.KeyList = tessara::EncryptString({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, kText) + "," +
                     tessara::EncryptString({0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6}, kText);
    config.CipherKeyText = kText;
    std::string checkItem = tessara::EncryptString(kKeyTextCheckBlock, kText);
    GetParam().change(config, checkItem);
    EXPECT_EQ(CheckKeyText(config, checkItem), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Configurations, CheckKeyTextTest, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
