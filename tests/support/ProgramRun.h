// Starting a built program as an operator would and seeing whether it came up: on an X display
// of the test's own, with its standard error kept, until its first window is on the screen, or
// with that window answered by a key, until the program ends.
// Needs Xvfb and xdotool; the program runs with the xcb platform, so this works the same for a
// plain and for a sanitized build of the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// A folder of the caller's own under the temporary folder, removed with all it holds when this
// is destroyed. Throws std::runtime_error when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(const char* Prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An Xvfb on a display number it picks itself, stopped when this is destroyed (and by the
// kernel should the thread that made it die first). It listens on its abstract socket only, so it
// leaves no socket file behind.
class PrivateDisplay {
public:
    // Throws std::runtime_error when Xvfb cannot be started or does not come up.
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& Name() const { return name_; }  // ":N", for DISPLAY

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct ProgramRun {
    std::string program;                     // the program's path
    std::map<std::string, std::string> env;  // set over the test's own environment
    std::chrono::seconds within{60};         // how long it may take to show a window
};

struct ProgramStart {
    // The captions of the program's visible windows once the first of them showed; empty when
    // none showed.
    std::vector<std::string> captions;
    bool ended = false;  // it ended by itself before any window showed
    int status = 0;      // then: its exit status, or 128 + the signal that ended it
    std::string errors;  // all it wrote to standard error
};

std::ostream& operator<<(std::ostream& os, const ProgramStart& start);

// Starts run.program on `display` (DISPLAY, QT_QPA_PLATFORM=xcb, an XDG_RUNTIME_DIR of its own
// and a session bus address in it, as a desktop session gives them; run.env may give its own
// DBUS_SESSION_BUS_ADDRESS; under ThreadSanitizer also no D-Bus thread and QT_NO_GLIB=1) and
// waits until a window of its process is visible, it ends, or run.within passes; then stops it
// (SIGTERM, SIGKILL should it linger) and returns what it showed and wrote. Standard output is
// thrown away. The program is killed should the calling thread die while it runs. Blocks the
// calling thread; throws std::runtime_error when the program or xdotool cannot be started.
ProgramStart StartProgram(const PrivateDisplay& display, const ProgramRun& run);

// Runs run.program with the offscreen platform until it ends or run.within passes, then stops
// it; for programs that are to end by themselves. captions stays empty. Blocks the calling
// thread; throws std::runtime_error when the program cannot be started.
ProgramStart RunOffscreen(const ProgramRun& run);

// A program whose first window the operator answered with a key, from its start to its end.
struct ProgramAnswered {
    // The captions of its visible windows once the first of them showed; empty when none did.
    std::vector<std::string> first;
    // Every caption that a visible window of its showed at any look, once each, in the order
    // first seen: from the first window until it ended or was stopped, looked at about every
    // 100 ms (a window that comes and goes between two looks is missed).
    std::vector<std::string> shown;
    bool keySent = false;  // the first window had the focus and got the key
    bool ended = false;    // it ended by itself, before or after the key
    int status = 0;        // then: its exit status, or 128 + the signal that ended it
    std::string errors;    // all it wrote to standard error
};

std::ostream& operator<<(std::ostream& os, const ProgramAnswered& answered);

// Starts run.program on `display` as StartProgram does; once a window of its is visible, gives
// that window the focus and presses `key` there (an xdotool key name, "Return"), as the operator
// would, then waits for the program to end, looking at its windows meanwhile. run.within is the
// wait for the first window and, from the key on, for the end; a program still running then is
// stopped (SIGTERM, SIGKILL should it linger). Blocks the calling thread; throws
// std::runtime_error when the program or xdotool cannot be started.
ProgramAnswered AnswerFirstWindow(const PrivateDisplay& display, const ProgramRun& run,
                                  const std::string& key);
