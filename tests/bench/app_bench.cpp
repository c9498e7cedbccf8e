// Benchmark of the whole program (prints figures; not a test): the real main window of the
// two-package build, offscreen, against the reader emulator.
//  - Preparing a new card, from laying it to the second signal command, with the emulator
//    pacing its bytes at 9600 baud, against the wire time of the frames the card needs and the
//    watcher's 100 ms cadence.
//  - CPU time of the process idle with the port open, polling off and polling on; the emulator
//    runs as a separate process then, so that its own work is not counted.
//
//   build/tests/brindle_app_bench [cards] [idle seconds]     (defaults: 20 and 30)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "BenchSupport.h"
#include "DebugOutput.h"
#include "DeliverableConfigs.h"
#include "Forms.h"
#include "MainFrm.h"
#include "ModalDriver.h"
#include "ReaderEmulator.h"
#include "ScanWatchdog.h"
#include "SerialPort.h"

extern char** environ;

namespace {

using namespace std::chrono;
using bench::Ms;
using bench::Percentile;
using bench::QuietSink;

// Serves the event loop until done() holds or the timeout passes.
template <class Done>
bool Serve(Done done, milliseconds timeout) {
    const auto until = steady_clock::now() + timeout;
    while (!done()) {
        if (steady_clock::now() >= until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

void ServeFor(milliseconds time) {
    Serve([] { return false; }, time);
}

double CpuMs() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto tv = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return tv(use.ru_utime) + tv(use.ru_stime);
}

// The reply payload the emulated reader gives to a request of a new card's preparation.
std::size_t ReplyPayloadSize(const TByteString& request) {
    if (request.empty()) return 2;
    if (request[0] == 0x31) return 6;  // 36 00 and the serial
    if (request[0] == 0x01) return 3;
    return 2;
}

TPackageConfig Build() { return WithCipherKeyText(PackageConfig_brindle_14_15()); }

void PrepareCards(int cards) {
    ReaderEmulator emu;
    emu.PaceAt9600Baud();
    platform::SetPortNameOverrides(PortNames({{1, emu.SlavePath()}}));
    ModalDriver dialogs;  // a message would mean a card was not prepared; answer it, count it
    QPointer<TMainForm> form = platform::CreateForm<TMainForm>(Build());
    form->show();
    ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening);
    if (!form->btnStartInit->isEnabled()) {
        std::printf("preparing: the port did not open\n");
        form->Free();
        platform::SetPortNameOverrides({});
        return;
    }
    form->btnStartInit->click();

    const double byteMs = duration_cast<Ms>(ReaderEmulator::kByteTimeAt9600).count();
    std::vector<double> times;
    double wireBoth = 0, wireReplies = 0;
    std::size_t exchanges = 0;
    int failed = 0;
    for (int i = 0; i < cards; ++i) {
        ServeFor(250ms);  // the watcher has seen the reader empty
        emu.ClearRecord();
        QElapsedTimer timer;
        timer.start();
        emu.LayCard(EmulatedCard(0x10000000u + static_cast<TCardSerial>(i)));
        if (!Serve([&] { return Received(emu.Payloads(), {0x38, 0x03}); }, 20s)) {
            ++failed;
        } else {
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        // The wire time of the frames from the first poll that found the card to the end.
        const auto frames = emu.Frames();
        const auto payloads = emu.Payloads();
        std::size_t first = 0;
        // The poll that found the card is the last 30 01 before the first authentication.
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            if (payloads[k][0] == 0x32) break;
            if (payloads[k] == TByteString{0x30, 0x01}) first = k;
        }
        double request = 0, reply = 0;
        for (std::size_t k = first; k < frames.size(); ++k) {
            request += static_cast<double>(frames[k].size()) * byteMs;
            reply +=
                static_cast<double>(
                    ReaderEmulator::ReplyFrame(TByteString(ReplyPayloadSize(payloads[k]))).size()) *
                byteMs;
        }
        if (i == 0) {
            wireBoth = request + reply;
            wireReplies = reply;
            exchanges = frames.size() - std::min(first, frames.size());
        }
        emu.LiftCard();
    }
    const int messages = static_cast<int>(dialogs.Shown().size());
    std::printf(
        "preparing a new card (brindle-14-15, two packages), %d cards, %d not prepared, "
        "%d messages:\n",
        cards, failed, messages);
    std::printf(
        "  wire time at 9600 baud of its %zu exchanges: %.1f ms (replies alone %.1f ms, "
        "the only part a pty paces)\n",
        exchanges, wireBoth, wireReplies);
    std::printf("  limit: wire time + the watcher's 100 ms cadence = %.1f ms at most\n",
                wireBoth + 100.0);
    if (!times.empty())
        std::printf("  laid to second signal command: min %.1f ms, median %.1f ms, max %.1f ms\n",
                    Percentile(times, 0.0), Percentile(times, 0.5), Percentile(times, 1.0));
    form->close();
    ServeFor(100ms);
    if (form) form->Free();
    platform::SetPortNameOverrides({});
}

// The emulator program in a process of its own, behind a link in a private folder.
class EmulatorProcess {
public:
    EmulatorProcess() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "brindle-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = templ;
        link_ = dir_ + "/com1";
        int in[2];
        if (pipe(in) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string program = BRINDLE_EMULATOR_PROGRAM, build = "brindle-14-15";
        char* argv[] = {program.data(), link_.data(), build.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        input_ = in[1];
        for (int i = 0; i < 200 && !std::filesystem::is_symlink(link_); ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~EmulatorProcess() {
        const char quit[] = "quit\n";
        if (write(input_, quit, sizeof quit - 1) < 0) kill(pid_, SIGTERM);
        close(input_);
        waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& Link() const { return link_; }

private:
    std::string dir_, link_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Idle as the program is idle: in the event loop, waiting for events, not polling for them.
void ServeIdle(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

void IdleCpu(int seconds) {
    EmulatorProcess emu;
    platform::SetPortNameOverrides(PortNames({{1, emu.Link()}}));
    QPointer<TMainForm> form = platform::CreateForm<TMainForm>(Build());
    form->show();
    ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening);
    if (!form->btnStartInit->isEnabled()) {
        std::printf("idle: the port did not open\n");
        form->Free();
        platform::SetPortNameOverrides({});
        return;
    }
    const auto measure = [seconds](const char* what) {
        ServeFor(500ms);
        const double before = CpuMs();
        QElapsedTimer wall;
        wall.start();
        ServeIdle(seconds);
        const double used = CpuMs() - before;
        const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        std::printf("  %s: %.1f ms CPU in %.1f s = %.3f %% of one core\n", what, used, wallMs / 1e3,
                    100.0 * used / wallMs);
    };
    std::printf("the whole process idle, port open, %d s each:\n", seconds);
    measure("polling off");
    form->btnStartInit->click();
    measure("polling on ");
    form->btnStartInit->click();
    form->close();
    ServeFor(100ms);
    if (form) form->Free();
    platform::SetPortNameOverrides({});
}

}  // namespace

int main(int argc, char** argv) {
    const int cards = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    int qtArgc = 1;
    char name[] = "brindle_app_bench";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    QuietSink quiet;
    platform::SetDebugSink(&quiet);
    PrepareCards(cards);
    IdleCpu(idleSeconds);
    platform::SetDebugSink(nullptr);
    return 0;
}
