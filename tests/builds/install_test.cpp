// The programs as installed: `cmake --install` into a prefix of the test's own, and an installed
// program that starts there without being told where its cipher module is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A prefix made for one test and removed with it; installed into once.
class InstalledPrefix {
public:
    InstalledPrefix() {
        // The build tree's own install rules, as an administrator runs them.
        const std::string command = Quoted(BRINDLE_CMAKE) + " --install " +
                                    Quoted(BRINDLE_BINARY_DIR) + " --prefix " +
                                    Quoted(root_.Path().string()) + " >" + Quoted(Log()) + " 2>&1";
        const int status = std::system(command.c_str());
        installed_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool Installed() const { return installed_; }
    fs::path operator/(const std::string& relative) const { return root_.Path() / relative; }
    std::string Log() const { return (root_.Path() / "install.log").string(); }

private:
    const TempFolder root_{"brindle-prefix-"};
    bool installed_ = false;
};

TEST(Install, PutsEveryProgramAndTheModuleInPlaceAndAnInstalledProgramStarts) {
    const InstalledPrefix prefix;
    ASSERT_TRUE(prefix.Installed()) << "see " << prefix.Log();

    for (const DeliverableBuild& d : kDeliverableBuilds) {
        const fs::path program = prefix / (std::string("bin/") + d.program);
        EXPECT_TRUE(fs::is_regular_file(program)) << program;
        EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none)
            << program << " is not executable for every user";
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/brindle/libtessara.so"));

    // No library path of any kind: the program finds its module from where it was installed.
    const PrivateDisplay display;
    const ProgramStart start = StartProgram(
        display, {.program = (prefix / "bin/brindle-14-15").string(),
                  .env = {{"LD_LIBRARY_PATH", ""}, {"BRINDLE_CONFIG", BRINDLE_SHIPPED_CONFIG}}});
    EXPECT_THAT(start.captions, ElementsAre(PackageConfig_brindle_14_15().Title)) << start;
    EXPECT_EQ(start.errors, "") << start;
}

}  // namespace
