// The built programs themselves: each binds the cipher module whole when it is loaded, so a
// copy run where the module cannot be found, or with a module that lacks DecryptString, does
// not start, while the same copy given the module and a sound settings file shows its main
// window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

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

}  // namespace
