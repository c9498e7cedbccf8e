// The built programs themselves: each binds the cipher module whole when it is loaded, so a
// copy run where the module cannot be found, or with a module that lacks DecryptString, does
// not start, while the same copy given the module and a sound settings file shows its main
// window.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A private folder with a copy of the program in bin/; its library path leads nowhere, so the
// module is found only where a run is told to look.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& name) {
        std::string templ = (fs::temp_directory_path() / "brindle-run-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = templ;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "nolib");
        program_ = root_ / "bin" / name;
        fs::copy_file(fs::path(BRINDLE_DELIVERABLES_DIR) / name, program_);
    }
    ~ProgramCopy() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    struct Outcome {
        int status;  // exit status, or 124 when it was still running after the time given
        std::string errors;
    };

    // Runs the copy for at most `seconds` with the given library path and settings file,
    // offscreen (by default a settings file that is not there).
    Outcome Run(const std::string& libraryPath, int seconds, std::string config = {}) const {
        const std::string errFile = (root_ / "stderr").string();
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string var = *e;
            if (var.rfind("LD_LIBRARY_PATH=", 0) != 0 && var.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(var);
        }
        env.push_back("LD_LIBRARY_PATH=" + libraryPath);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // Never the machine's own settings file.
        if (config.empty()) config = (root_ / "none.conf").string();
        env.push_back("BRINDLE_CONFIG=" + config);
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);

        std::string timeoutTool = "timeout", limit = std::to_string(seconds),
                    program = program_.string();
        char* argv[] = {timeoutTool.data(), limit.data(), program.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start timeout");
        int status = 0;
        waitpid(pid, &status, 0);

        std::ostringstream errors;
        errors << std::ifstream(errFile).rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors.str()};
    }

    // The copy on a display of its own, with the given library path and settings file.
    ProgramRun RunOn(const std::string& libraryPath, const std::string& config) const {
        return {.program = program_.string(),
                .env = {{"LD_LIBRARY_PATH", libraryPath}, {"BRINDLE_CONFIG", config}}};
    }

    std::string NoLibraries() const { return (root_ / "nolib").string(); }

private:
    fs::path root_;
    fs::path program_;
};

class Deliverable : public ::testing::TestWithParam<DeliverableBuild> {};

TEST_P(Deliverable, DoesNotStartWithoutTheCipherModule) {
    const ProgramCopy copy(GetParam().program);
    const auto outcome = copy.Run(copy.NoLibraries(), 30);
    EXPECT_EQ(outcome.status, 127) << outcome.errors;
    EXPECT_NE(outcome.errors.find("libtessara.so"), std::string::npos) << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Programs, Deliverable, ::testing::ValuesIn(kDeliverableBuilds),
                         [](const auto& info) { return TestNameOf(info.param.program); });

// A module that lacks DecryptString stops the program when it is loaded. Without a settings
// file a program bound lazily would get as far as its error dialog and wait there.
TEST(DeliverableWithModule, DoesNotStartWhenTheModuleLacksDecryptString) {
    const ProgramCopy copy("brindle-8");
    const auto outcome = copy.Run(BRINDLE_STAND_IN_CIPHER_DIR, 30);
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
