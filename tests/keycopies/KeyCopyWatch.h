// Looking for package keys that code left behind: while a watch runs a piece of code, every
// block freed on its thread (operator delete in all its forms, and free() called from our own
// objects) is scanned for the keys before it goes back to the allocator, and once the code has
// returned, so is the stack its frames used (not under ThreadSanitizer, whose runtime writes
// registers there itself). A key found in either place is a copy that was freed or abandoned
// without a wipe.
//
// This executable replaces the global operator new and delete for that (KeyCopyWatch.cpp), so
// the watch lives in an executable of its own. Main thread only: the stack scan reads the
// process's main stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sharevar.h"

struct KeyCopyFinding {
    std::string key;    // the name the watch was given for it, never its bytes
    std::string where;  // "a freed block of 8 bytes, at offset 2", "the stack, 4 KiB below"
    std::vector<std::string> freedBy;  // for a freed block: the functions that freed it
};

std::ostream& operator<<(std::ostream& os, const KeyCopyFinding& finding);

class KeyCopyWatch {
public:
    // The keys to look for, each with a name for the report. One watch at a time.
    explicit KeyCopyWatch(std::vector<std::pair<std::string, TSectorKey>> Keys);
    ~KeyCopyWatch();
    KeyCopyWatch(const KeyCopyWatch&) = delete;
    KeyCopyWatch& operator=(const KeyCopyWatch&) = delete;

    // Wipes the stack below the caller, runs Code with its frames well below the caller's,
    // scanning every block freed on this thread meanwhile, then scans the stack it left.
    // Findings add up over calls. What Code throws is thrown on once the stack is scanned.
    template <class F>
    void Run(F&& Code) {
        RunThunk([](void* c) { (*static_cast<F*>(c))(); }, &Code);
    }

    const std::vector<KeyCopyFinding>& Findings() const { return findings_; }

    // The names of the keys that Count bytes at Data hold (a live buffer the code used).
    std::vector<std::string> KeysIn(const void* Data, std::size_t Count) const;

private:
    void RunThunk(void (*Thunk)(void*), void* Code);

    std::vector<std::pair<std::string, TSectorKey>> keys_;
    std::vector<KeyCopyFinding> findings_;
};
