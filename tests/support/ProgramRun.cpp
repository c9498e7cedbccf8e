// Starting a built program on a private X display, watching for its first window and answering
// it as the operator would.
//
// Children are forked rather than spawned so that each can ask to be killed with the test
// process (PR_SET_PDEATHSIG): an Xvfb or a program left behind by a crashed test would run on
// for good. Between fork and exec the child makes only async-signal-safe calls.
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The file that `name` stands for on PATH (a name with a slash is taken as it is).
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(name + " is not installed (not found on PATH)");
}

// The test's environment without the variables named in `replaced`, then those given.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& replaced) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (replaced.count(name) == 0) env.push_back(var);
    }
    for (const auto& [name, value] : replaced) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Streams {
    int out = -1;   // standard output; -1: /dev/null
    int err = -1;   // standard error; -1: /dev/null
    int keep = -1;  // a further descriptor the child keeps under its own number
};

// Starts argv[0] (looked up on PATH) with `env`, its standard input on /dev/null; the child
// gets `deathSignal` when the thread that started it ends.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, Streams streams,
            int deathSignal) {
    const std::string file = FindProgram(argv.front());
    std::vector<char*> args = Pointers(argv), envp = Pointers(env);
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.Get() < 0) throw SystemError("cannot open /dev/null");
    const int out = streams.out >= 0 ? streams.out : null.Get();
    const int err = streams.err >= 0 ? streams.err : null.Get();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw SystemError("fork");
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || ::getppid() != parent) ::_exit(127);
        if (::dup2(null.Get(), STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(127);
        if (streams.keep >= 0 && ::fcntl(streams.keep, F_SETFD, 0) != 0) ::_exit(127);
        ::execve(file.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits up to `patience` for the child to end; its wait status, or -1 while it runs on.
int WaitFor(pid_t pid, std::chrono::milliseconds patience) {
    const auto until = Clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;  // not ours to wait for any more
        if (Clock::now() >= until) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

// Ends the child: asked first, then killed.
int Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = WaitFor(pid, 10s);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return status;
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file in memory only, for a child's standard error: nothing to remove afterwards.
int MemoryFile(const char* name) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw SystemError("memfd_create");
    return fd;
}

std::string Contents(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Reads `fd` to its end, for at most `patience`; false when it did not end in time.
bool ReadAll(int fd, std::string& text, std::chrono::milliseconds patience,
             bool untilNewline = false) {
    const auto until = Clock::now() + patience;
    char buf[4096];
    for (;;) {
        if (untilNewline && text.find('\n') != std::string::npos) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !untilNewline;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// What xdotool prints for `args` on `display`; std::nullopt when it fails or does not finish
// within 10 s.
std::optional<std::string> Xdotool(const std::string& display, std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe");
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    args.insert(args.begin(), "xdotool");
    const pid_t query = Spawn(std::move(args), EnvironmentWith({{"DISPLAY", display}}),
                              {.out = writeEnd.Get()}, SIGKILL);
    writeEnd.Reset();
    std::string text;
    const bool complete = ReadAll(readEnd.Get(), text, 10s);
    if (!complete) ::kill(query, SIGKILL);
    int status = 0;
    ::waitpid(query, &status, 0);
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

struct Window {
    std::string id;
    std::string caption;
};

// The visible windows whose _NET_WM_PID is `pid`, with their captions. --all: without it xdotool
// matches a window by either condition, and an empty name pattern matches every window. A window
// that goes between the search and the look at its name is left out.
std::vector<Window> VisibleWindows(const std::string& display, pid_t pid) {
    std::vector<Window> windows;
    // Nothing found is a failure to xdotool, as is a display that is going away.
    const std::optional<std::string> ids = Xdotool(
        display, {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", ""});
    if (!ids) return windows;
    std::istringstream lines(*ids);
    for (std::string id; std::getline(lines, id);) {
        std::optional<std::string> name = Xdotool(display, {"getwindowname", id});
        if (!name) continue;
        if (!name->empty() && name->back() == '\n') name->pop_back();
        windows.push_back({id, *name});
    }
    return windows;
}

std::vector<std::string> CaptionsOf(const std::vector<Window>& windows) {
    std::vector<std::string> captions;
    for (const Window& w : windows) captions.push_back(w.caption);
    return captions;
}

// A program started with the Qt platform `qpa` (with `display` for xcb), an XDG_RUNTIME_DIR of
// its own and a session bus address in it, its standard error kept; stopped when this is
// destroyed unless it has ended.
class RunningProgram {
public:
    RunningProgram(const ProgramRun& run, const char* qpa, const PrivateDisplay* display)
        : errors_(MemoryFile("program-stderr")) {
        std::map<std::string, std::string> env = run.env;
        if (display != nullptr) env["DISPLAY"] = display->Name();
        env["QT_QPA_PLATFORM"] = qpa;
        env["XDG_RUNTIME_DIR"] = runtime_.Path().string();
        // Where a desktop session's bus would be; none answers there. Without an address libdbus
        // tries to start a bus for the display (dbus-launch), and where it cannot, what it read
        // from the attempt is leaked, which LeakSanitizer reports at exit.
        env.try_emplace("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + (runtime_.Path() / "bus").string());
#if defined(BRINDLE_NO_SESSION_BUS)
        // No D-Bus thread (NoSessionBus.cpp), and Qt's own event dispatcher instead of glib's:
        // glib is unsymbolised here, so a report between two of its threads could be named by
        // no function (tests/tsan.supp).
        env.try_emplace("LD_PRELOAD", BRINDLE_NO_SESSION_BUS);
        env.try_emplace("QT_NO_GLIB", "1");
#endif
        pid_ = Spawn({run.program}, EnvironmentWith(env), {.err = errors_.Get()}, SIGKILL);
    }
    ~RunningProgram() {
        if (!ended_) Stop(pid_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t Pid() const { return pid_; }
    // Whether it has ended, waiting up to `patience` for it.
    bool Ended(std::chrono::milliseconds patience) {
        if (ended_) return true;
        const int status = WaitFor(pid_, patience);
        if (status == -1) return false;
        ended_ = true;
        status_ = ExitCode(status);
        return true;
    }
    // Ends it should it still run; then its exit status, or 128 + the signal that ended it.
    int StopNow() {
        if (!ended_) {
            status_ = ExitCode(Stop(pid_));
            ended_ = true;
        }
        return status_;
    }
    std::string Errors() const { return Contents(errors_.Get()); }

private:
    const TempFolder runtime_{"brindle-xdg-"};
    const Fd errors_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace

TempFolder::TempFolder(const char* Prefix) {
    std::string templ = (fs::temp_directory_path() / (std::string(Prefix) + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) throw SystemError("mkdtemp");
    path_ = templ;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

PrivateDisplay::PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe");
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    const Fd errors(MemoryFile("xvfb-stderr"));
    // SIGTERM, so that an Xvfb outliving the test shuts down in order. -noreset: the
    // server would otherwise reset each time its last client leaves, and the xdotool queries
    // come and go while the program starts; a program that connects during such a reset is
    // turned away ("could not connect to display").
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(writeEnd.Get()), "-nolisten", "tcp",
                  "-nolisten", "unix", "-noreset", "-screen", "0", "800x600x24"},
                 EnvironmentWith({}), {.err = errors.Get(), .keep = writeEnd.Get()}, SIGTERM);
    writeEnd.Reset();
    std::string number;
    if (!ReadAll(readEnd.Get(), number, 30s, true) || number.size() < 2) {
        Stop(pid_);
        throw std::runtime_error("Xvfb did not come up: " + Contents(errors.Get()));
    }
    name_ = ":" + number.substr(0, number.find('\n'));
}

PrivateDisplay::~PrivateDisplay() { Stop(pid_); }

namespace {

// The visible windows of `program` on `display` once the first of them shows; none when the
// program ends or `until` passes first.
std::vector<Window> AwaitWindows(RunningProgram& program, const PrivateDisplay& display,
                                 Clock::time_point until) {
    for (;;) {
        if (program.Ended(0ms) || Clock::now() >= until) return {};
        std::vector<Window> windows = VisibleWindows(display.Name(), program.Pid());
        if (!windows.empty()) return windows;
        std::this_thread::sleep_for(100ms);
    }
}

// Runs run.program on the Qt platform `qpa` (with `display` for xcb) until it ends, run.within
// passes or, on a display, a window of its shows.
ProgramStart Run(const ProgramRun& run, const char* qpa, const PrivateDisplay* display) {
    RunningProgram program(run, qpa, display);
    ProgramStart start;
    const auto until = Clock::now() + run.within;
    if (display != nullptr) {
        start.captions = CaptionsOf(AwaitWindows(program, *display, until));
    } else {
        while (!program.Ended(100ms) && Clock::now() < until) {
        }
    }
    if (start.captions.empty() && program.Ended(0ms)) {
        start.ended = true;
        start.status = program.StopNow();
    }
    program.StopNow();
    start.errors = program.Errors();
    return start;
}

void Note(std::vector<std::string>& seen, const std::vector<Window>& windows) {
    for (const Window& w : windows)
        if (std::find(seen.begin(), seen.end(), w.caption) == seen.end()) seen.push_back(w.caption);
}

}  // namespace

ProgramStart StartProgram(const PrivateDisplay& display, const ProgramRun& run) {
    return Run(run, "xcb", &display);
}

ProgramStart RunOffscreen(const ProgramRun& run) { return Run(run, "offscreen", nullptr); }

ProgramAnswered AnswerFirstWindow(const PrivateDisplay& display, const ProgramRun& run,
                                  const std::string& key) {
    RunningProgram program(run, "xcb", &display);
    ProgramAnswered answered;
    const std::vector<Window> windows = AwaitWindows(program, display, Clock::now() + run.within);
    answered.first = CaptionsOf(windows);
    Note(answered.shown, windows);
    if (!windows.empty()) {
        // --sync: the key goes in only once the window has the focus, so it reaches that window.
        answered.keySent =
            Xdotool(display.Name(), {"windowfocus", "--sync", windows.front().id, "key", key})
                .has_value();
        for (const auto until = Clock::now() + run.within; !program.Ended(0ms);) {
            Note(answered.shown, VisibleWindows(display.Name(), program.Pid()));
            if (Clock::now() >= until) break;
            std::this_thread::sleep_for(100ms);
        }
    }
    answered.ended = program.Ended(0ms);
    const int status = program.StopNow();
    if (answered.ended) answered.status = status;
    answered.errors = program.Errors();
    return answered;
}

std::ostream& operator<<(std::ostream& os, const ProgramStart& start) {
    os << "windows shown:";
    if (start.captions.empty()) os << " none";
    for (const auto& caption : start.captions) os << " \"" << caption << '"';
    if (start.ended) os << "; it ended by itself with status " << start.status;
    os << "; standard error:";
    if (start.errors.empty()) return os << " nothing";
    return os << "\n" << start.errors;
}

std::ostream& operator<<(std::ostream& os, const ProgramAnswered& answered) {
    const auto list = [&os](const std::vector<std::string>& captions) {
        if (captions.empty()) os << " none";
        for (const auto& caption : captions) os << " \"" << caption << '"';
    };
    os << "first windows:";
    list(answered.first);
    os << "; windows seen:";
    list(answered.shown);
    os << (answered.keySent ? "; the key went to the first window" : "; no key sent");
    if (answered.ended) {
        os << "; it ended by itself with status " << answered.status;
    } else {
        os << "; it did not end by itself and was stopped";
    }
    os << "; standard error:";
    if (answered.errors.empty()) return os << " nothing";
    return os << "\n" << answered.errors;
}
