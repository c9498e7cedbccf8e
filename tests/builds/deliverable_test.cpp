// The built programs themselves: each binds the cipher module whole when it is loaded, so a
// copy run where the module cannot be found, or with a module that lacks DecryptString, does
// not start, while the same copy given the module and a sound settings file shows its main
// window, and given a wrong key text shows the error and ends once the operator dismisses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AppTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// A private folder with a copy of the program in bin/; its library path leads nowhere, so the
// module is found only where a run is told to look.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& name) : program_(root_.Path() / "bin" / name) {
        fs::create_directories(root_.Path() / "bin");
        fs::create_directories(NoLibraries());
        fs::copy_file(fs::path(BRINDLE_DELIVERABLES_DIR) / name, program_);
    }

    // The copy with the given library path and settings file (by default one that is not
    // there, never the machine's own).
    ProgramRun RunOn(const std::string& libraryPath, std::string config = {}) const {
        if (config.empty()) config = (root_.Path() / "none.conf").string();
        return {.program = program_.string(),
                .env = {{"LD_LIBRARY_PATH", libraryPath}, {"BRINDLE_CONFIG", config}}};
    }

    std::string NoLibraries() const { return (root_.Path() / "nolib").string(); }

private:
    const TempFolder root_{"brindle-run-"};
    const fs::path program_;
};

class Deliverable : public ::testing::TestWithParam<DeliverableBuild> {};

TEST_P(Deliverable, DoesNotStartWithoutTheCipherModule) {
    const ProgramCopy copy(GetParam().program);
    const ProgramStart outcome = RunOffscreen(copy.RunOn(copy.NoLibraries()));
    EXPECT_EQ(outcome.status, 127) << outcome.errors;
    EXPECT_NE(outcome.errors.find("libtessara.so"), std::string::npos) << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Programs, Deliverable, ::testing::ValuesIn(kDeliverableBuilds),
                         [](const auto& info) { return TestNameOf(info.param.program); });

// A module that lacks DecryptString stops the program when it is loaded. Without a settings
// file a program bound lazily would get as far as its error dialog and wait there.
TEST(DeliverableWithModule, DoesNotStartWhenTheModuleLacksDecryptString) {
    const ProgramCopy copy("brindle-8");
    const ProgramStart outcome = RunOffscreen(copy.RunOn(BRINDLE_STAND_IN_CIPHER_DIR));
    EXPECT_EQ(outcome.status, 127) << outcome.errors;
    EXPECT_NE(outcome.errors.find("DecryptString"), std::string::npos) << outcome.errors;
}

// The same copy with the module and the shipped settings to hand starts: its main window comes
// up, and the start-up checks (settings file, key text, module) have nothing to say. A refused
// setting shows an error box instead and writes why to standard error.
TEST(DeliverableWithModule, Starts) {
    const ProgramCopy copy("brindle-14-15");
    const PrivateDisplay display;
    const ProgramStart start =
        StartProgram(display, copy.RunOn(BRINDLE_CIPHER_DIR, BRINDLE_SHIPPED_CONFIG));
    EXPECT_THAT(start.captions, ElementsAre(PackageConfig_brindle_14_15().Title)) << start;
    EXPECT_EQ(start.errors, "") << start;
}

// The shipped settings file with one character added to the key text, at `path`.
void WriteWrongKeyText(const fs::path& path) {
    std::ifstream shipped(BRINDLE_SHIPPED_CONFIG, std::ios::binary);
    std::ostringstream text;
    text << shipped.rdbuf();
    std::string settings = text.str();
    const std::string name = "CipherKeyText=";
    const std::size_t line = settings.rfind("\n" + name);
    ASSERT_NE(line, std::string::npos) << BRINDLE_SHIPPED_CONFIG << " has no " << name << " line";
    const std::size_t end = settings.find_first_of("\r\n", line + 1);
    settings.insert(end == std::string::npos ? settings.size() : end, "x");
    std::ofstream(path, std::ios::binary) << settings;
}

// The operator dismisses the error of a wrong key text with Enter: the program ends with status
// 1, and at no time does a main window come up.
TEST(DeliverableWithModule, ShowsAWrongKeyTextAndEndsWithoutAMainWindowOnceItIsDismissed) {
    const ProgramCopy copy("brindle-14-15");
    const TempFolder folder("brindle-conf-");
    const fs::path wrong = folder.Path() / "brindle.conf";
    ASSERT_NO_FATAL_FAILURE(WriteWrongKeyText(wrong));

    const PrivateDisplay display;
    const ProgramAnswered run =
        AnswerFirstWindow(display, copy.RunOn(BRINDLE_CIPHER_DIR, wrong.string()), "Return");
    EXPECT_THAT(run.first, ElementsAre("错误")) << run;
    EXPECT_TRUE(run.keySent) << run;
    EXPECT_TRUE(run.ended) << run;
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_THAT(run.shown, Not(Contains(PackageConfig_brindle_14_15().Title))) << run;
    EXPECT_EQ(run.errors, "设置文件" + wrong.string() + "中的密钥文本CipherKeyText不正确。\n")
        << run;
}

}  // namespace
