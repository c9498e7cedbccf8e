// The watch behind the key-copy tests: the global operator new and delete of this executable,
// free() for our own objects (linked with -Wl,--wrap=free), and the sweep of the main stack.
//
// The operators allocate with malloc and free with free, so that every pair stays consistent
// for AddressSanitizer and ThreadSanitizer, whose own operators these replace. Inside delete
// nothing allocates: the keys and the findings sit in static storage, and a finding is only
// recorded there; the watch turns it into text once the code under test has returned.
#include "KeyCopyWatch.h"

#include <alloca.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern "C" void __real_free(void* p);
extern "C" const char* __real_DecryptString(const char* Text, const char* KeyText);

namespace {

constexpr std::size_t kKeyBytes = std::tuple_size_v<TSectorKey>;
constexpr std::size_t kMaxKeys = 16;
constexpr std::size_t kMaxFindings = 32;
constexpr int kMaxFrames = 32;
// The code under test runs this far below the watch's own frames, and the sweep leaves out the
// top of the stack, where its own calls and those that set it up have their frames.
constexpr std::size_t kDepth = 256 * 1024;
constexpr std::size_t kSweepMargin = 16 * 1024;

struct BlockFinding {
    std::size_t key;
    std::size_t size;
    std::size_t offset;
    void* frames[kMaxFrames];
    int frameCount;
};

struct StackFinding {
    std::size_t key;
    std::size_t below;  // bytes below the sweep's frame
};

// Written by the watching thread before it arms itself and read by it alone while armed.
struct WatchState {
    TSectorKey keys[kMaxKeys];
    std::size_t keyCount = 0;
    BlockFinding blocks[kMaxFindings];
    std::size_t blockCount = 0;
    std::size_t blocksDropped = 0;
    bool inUse = false;
};
WatchState gWatch;

// Only the watching thread ever arms itself: the reader emulator's thread, which gets the keys
// on purpose, frees what it likes.
constinit thread_local bool tArmed = false;
constinit thread_local bool tInspecting = false;

// The first key at Data, if any. Plain byte reads on purpose: a library's memcmp might check
// the memory against the sanitizer's shadow, which knows nothing of the stack's dead frames.
__attribute__((no_sanitize("address", "thread", "undefined"))) bool KeyAt(
    const volatile std::uint8_t* Data, std::size_t& Key) {
    for (std::size_t k = 0; k < gWatch.keyCount; ++k) {
        std::size_t i = 0;
        while (i < kKeyBytes && Data[i] == gWatch.keys[k][i]) ++i;
        if (i == kKeyBytes) {
            Key = k;
            return true;
        }
    }
    return false;
}

// Looks at a block about to be freed; Size 0: as much as the allocator says it holds.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void Inspect(
    void* Block, std::size_t Size) {
    if (!tArmed || tInspecting) return;
    tInspecting = true;
    if (Size == 0) Size = malloc_usable_size(Block);
    const auto* bytes = static_cast<const volatile std::uint8_t*>(Block);
    for (std::size_t at = 0; at + kKeyBytes <= Size; ++at) {
        std::size_t key = 0;
        if (!KeyAt(bytes + at, key)) continue;
        if (gWatch.blockCount == kMaxFindings) {
            ++gWatch.blocksDropped;
            break;
        }
        BlockFinding& f = gWatch.blocks[gWatch.blockCount++];
        f.key = key;
        f.size = Size;
        f.offset = at;
        f.frameCount = backtrace(f.frames, kMaxFrames);
        break;
    }
    tInspecting = false;
}

void* Allocate(std::size_t Size) {
    for (;;) {
        if (void* p = std::malloc(Size == 0 ? 1 : Size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* AllocateAligned(std::size_t Size, std::align_val_t Alignment) {
    const std::size_t alignment =
        std::max(static_cast<std::size_t>(Alignment), static_cast<std::size_t>(sizeof(void*)));
    for (;;) {
        void* p = nullptr;
        if (::posix_memalign(&p, alignment, Size == 0 ? 1 : Size) == 0) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// Every block is wiped as it goes, on every thread, so that what a freed block holds is what
// its owner wrote there and never the leftovers of an earlier block in the same memory (the
// emulator's records of the requests it got, say).
void Release(void* Block, std::size_t Size = 0) noexcept {
    if (Block == nullptr) return;
    Inspect(Block, Size);
    explicit_bzero(Block, malloc_usable_size(Block));
    __real_free(Block);
}

// Wipes or scans the main stack from Low up to a little below this function's own frame;
// returns the number of findings written to Hits.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) std::size_t SweepBelow(
    std::uintptr_t Low, bool WipeIt, StackFinding* Hits, std::size_t MaxHits) {
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t top = frame - kSweepMargin;
    auto* p = reinterpret_cast<volatile std::uint8_t*>(Low);
    const std::size_t span = top > Low ? top - Low : 0;
    if (WipeIt) {
        for (std::size_t i = 0; i < span; ++i) p[i] = 0;
        return 0;
    }
    std::size_t found = 0;
    for (std::size_t i = 0; i + kKeyBytes <= span && found < MaxHits; ++i) {
        std::size_t key = 0;
        if (KeyAt(p + i, key)) {
            Hits[found++] = {key, frame - (Low + i)};
            i += kKeyBytes - 1;
        }
    }
    return found;
}

// The lowest address of the main stack as the kernel maps it now: everything from there up has
// been touched and stays mapped.
std::uintptr_t MainStackLow() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() < 7 || line.compare(line.size() - 7, 7, "[stack]") != 0) continue;
        return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    }
    throw std::runtime_error("/proc/self/maps shows no [stack]");
}

// A sweep with every signal held off, so that no handler's frame lands in the memory it wipes.
// Under ThreadSanitizer no scan: its runtime saves the vector registers on the stack whenever
// its event trace fills up, so whatever a copy (libc's memmove of a frame, say) left in them
// turns up there at moments of its own, with no code of ours to answer for it. There the watch
// sees freed blocks only.
std::size_t Sweep(bool WipeIt, StackFinding* Hits, std::size_t MaxHits) {
#if defined(__SANITIZE_THREAD__)
    if (!WipeIt) return 0;
#endif
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const std::uintptr_t low = MainStackLow();
    const std::size_t found = SweepBelow(low, WipeIt, Hits, MaxHits);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return found;
}

// Runs Code on a stack kDepth deeper than the caller's, so that the sweep that follows, and
// what it calls, never reach the frames that Code left.
__attribute__((noinline)) void RunDeep(void (*Thunk)(void*), void* Code) {
    auto* pad = static_cast<volatile std::uint8_t*>(alloca(kDepth));
    pad[0] = 0;
    Thunk(Code);
    pad[kDepth - 1] = 0;
}

std::string FunctionAt(void* Address) {
    Dl_info info{};
    if (dladdr(Address, &info) == 0) return "?";
    if (info.dli_sname == nullptr) {
        // Not exported: where it is in its file, for addr2line.
        std::ostringstream where;
        where << (info.dli_fname != nullptr ? info.dli_fname : "?") << "+0x" << std::hex
              << reinterpret_cast<std::uintptr_t>(Address) -
                     reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        return where.str();
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    return status == 0 ? demangled.get() : info.dli_sname;
}

// The vector registers zeroed (on x86-64; elsewhere left as they are).
void ClearVectorRegisters() {
#if defined(__x86_64__)
#define BRINDLE_XMM_CLOBBERS                                                                 \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
    if (__builtin_cpu_supports("avx")) {
        asm volatile("vzeroall" ::: BRINDLE_XMM_CLOBBERS);
    } else {
        asm volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
            "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
            "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
            "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
            "pxor %%xmm15, %%xmm15" ::
                : BRINDLE_XMM_CLOBBERS);
    }
#undef BRINDLE_XMM_CLOBBERS
#endif
}

// Runs this executable again with LD_BIND_NOW set, before anything else, so that every library
// is bound at load: the lazy binder saves all vector registers on the stack, and what a copy left
// there (libc's memmove of a frame, say) would turn up in the sweep at a moment no test chooses.
__attribute__((constructor)) void BindEverySymbolAtLoad() {
    if (std::getenv("LD_BIND_NOW") != nullptr) return;
    static char arguments[64 * 1024];
    static char* argv[256];
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, arguments, sizeof arguments - 1);
    if (fd >= 0) ::close(fd);
    std::size_t argc = 0;
    for (ssize_t i = 0; i < n && argc + 1 < std::size(argv); i += std::strlen(arguments + i) + 1)
        argv[argc++] = arguments + i;
    argv[argc] = nullptr;
    ::setenv("LD_BIND_NOW", "1", 1);
    if (argc != 0) ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "cannot run this test again with LD_BIND_NOW=1: %s\n",
                 std::strerror(errno));
    std::_Exit(1);
}

class ArmedScope {
public:
    ArmedScope() { tArmed = true; }
    ~ArmedScope() { tArmed = false; }
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

}  // namespace

// --- The replaced allocation functions --------------------------------------------------------

void* operator new(std::size_t Size) { return Allocate(Size); }
void* operator new[](std::size_t Size) { return Allocate(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(Size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
    return operator new(Size, std::nothrow);
}
void* operator new(std::size_t Size, std::align_val_t Alignment) {
    return AllocateAligned(Size, Alignment);
}
void* operator new[](std::size_t Size, std::align_val_t Alignment) {
    return AllocateAligned(Size, Alignment);
}
void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(Size, Alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
    return operator new(Size, Alignment, std::nothrow);
}

void operator delete(void* Block) noexcept { Release(Block); }
void operator delete[](void* Block) noexcept { Release(Block); }
void operator delete(void* Block, std::size_t Size) noexcept { Release(Block, Size); }
void operator delete[](void* Block, std::size_t Size) noexcept { Release(Block, Size); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { Release(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { Release(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { Release(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { Release(Block); }
void operator delete(void* Block, std::size_t Size, std::align_val_t) noexcept {
    Release(Block, Size);
}
void operator delete[](void* Block, std::size_t Size, std::align_val_t) noexcept {
    Release(Block, Size);
}
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept {
    Release(Block);
}
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept {
    Release(Block);
}

extern "C" void __wrap_free(void* Block) { Release(Block); }

// The cipher module leaves copies of the key it deciphers in its own dead frames and in the
// vector registers (the hash that checks the key works there), from where the next register save
// on the stack (the lazy binder's, say) writes them out. Those are the module's to answer for,
// not the card job's: while the watch is armed the module runs deep, and when it returns the
// registers are cleared and what it left below its caller is wiped, before the job goes on.
extern "C" const char* __wrap_DecryptString(const char* Text, const char* KeyText) {
    if (!tArmed) return __real_DecryptString(Text, KeyText);
    struct Call {
        const char* text;
        const char* keyText;
        const char* result;
    } call{Text, KeyText, nullptr};
    RunDeep(
        [](void* c) {
            auto& call = *static_cast<Call*>(c);
            call.result = __real_DecryptString(call.text, call.keyText);
            // At once: any call on the way back may save the registers to the stack (a
            // sanitizer's hook behind a lazily bound entry, say).
            ClearVectorRegisters();
        },
        &call);
    Sweep(true, nullptr, 0);
    return call.result;
}

// --- The watch -----------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const KeyCopyFinding& finding) {
    os << finding.key << " in " << finding.where;
    if (!finding.freedBy.empty()) os << ", freed by";
    for (const std::string& f : finding.freedBy) os << "\n    " << f;
    return os;
}

KeyCopyWatch::KeyCopyWatch(std::vector<std::pair<std::string, TSectorKey>> Keys)
    : keys_(std::move(Keys)) {
    if (gWatch.inUse) throw std::logic_error("one KeyCopyWatch at a time");
    if (keys_.empty() || keys_.size() > kMaxKeys)
        throw std::invalid_argument("a KeyCopyWatch looks for 1 to 16 keys");
    if (::syscall(SYS_gettid) != ::getpid())
        throw std::logic_error("a KeyCopyWatch sweeps the main stack: main thread only");
#if defined(__SANITIZE_ADDRESS__)
    // With detect_stack_use_after_return the frames of instrumented code live elsewhere and
    // the sweep would see nothing of them.
    if (__asan_get_current_fake_stack() != nullptr)
        throw std::logic_error("ASan keeps frames off the stack (detect_stack_use_after_return)");
#endif
    gWatch.inUse = true;
    gWatch.keyCount = keys_.size();
    for (std::size_t k = 0; k < keys_.size(); ++k) gWatch.keys[k] = keys_[k].second;
    // The unwinder loads on its first use; not inside a delete.
    void* frames[1];
    backtrace(frames, 1);
}

KeyCopyWatch::~KeyCopyWatch() {
    for (TSectorKey& k : gWatch.keys) k.fill(0);
    gWatch.keyCount = 0;
    gWatch.inUse = false;
}

void KeyCopyWatch::RunThunk(void (*Thunk)(void*), void* Code) {
    Sweep(true, nullptr, 0);
    gWatch.blockCount = 0;
    gWatch.blocksDropped = 0;
    // Caught up here, so that the handler's calls run far above the frames the code left.
    std::exception_ptr thrown;
    try {
        const ArmedScope armed;
        RunDeep(Thunk, Code);
    } catch (...) {
        thrown = std::current_exception();
    }
    StackFinding hits[kMaxFindings];
    const std::size_t stackHits = Sweep(false, hits, kMaxFindings);

    // Nothing of the code's frames matters from here on.
    for (std::size_t i = 0; i < gWatch.blockCount; ++i) {
        const BlockFinding& b = gWatch.blocks[i];
        KeyCopyFinding f;
        f.key = keys_[b.key].first;
        f.where = "a freed block of " + std::to_string(b.size) + " bytes, at offset " +
                  std::to_string(b.offset);
        for (int n = 1; n < b.frameCount; ++n) f.freedBy.push_back(FunctionAt(b.frames[n]));
        findings_.push_back(std::move(f));
    }
    if (gWatch.blocksDropped != 0)
        findings_.push_back({"(more)", std::to_string(gWatch.blocksDropped) + " freed blocks", {}});
    for (std::size_t i = 0; i < stackHits; ++i)
        findings_.push_back(
            {keys_[hits[i].key].first,
             "the stack the code left, " + std::to_string(hits[i].below) + " bytes below the watch",
             {}});
    if (thrown) std::rethrow_exception(thrown);
}

std::vector<std::string> KeyCopyWatch::KeysIn(const void* Data, std::size_t Count) const {
    std::vector<std::string> names;
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    for (const auto& [name, key] : keys_)
        for (std::size_t at = 0; at + kKeyBytes <= Count; ++at)
            if (std::memcmp(bytes + at, key.data(), kKeyBytes) == 0) {
                names.push_back(name);
                break;
            }
    return names;
}
