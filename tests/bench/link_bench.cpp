// Benchmark of the reader link (prints figures; not a test): the time of one exchange against
// the wire time of its request and reply, with the emulator pacing its bytes at 9600 baud, and
// what the receive thread costs while no command waits.
//
//   build/tests/brindle_link_bench [exchanges] [idle seconds]     (defaults: 300 and 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "CommObjClas.h"
#include "DebugOutput.h"
#include "ReaderEmulator.h"
#include "SerialPort.h"

namespace {

using namespace std::chrono;
using bench::Ms;
using bench::Percentile;
using bench::QuietSink;

}  // namespace

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    QuietSink quiet;
    platform::SetDebugSink(&quiet);
    ReaderEmulator emu;
    emu.PaceAt9600Baud();
    platform::SetPortNameOverrides({{"com1", emu.SlavePath()}});

    TCommClass link;
    if (!link.Open("com1") || !link.CheckReader()) {
        std::fprintf(stderr, "no reader on the emulator's pty\n");
        return 1;
    }

    // The probe as it went out, and the reply it gets (payload 0A 00 00).
    const double byteMs = duration_cast<Ms>(ReaderEmulator::kByteTimeAt9600).count();
    const double requestWire = static_cast<double>(emu.Frames().back().size()) * byteMs;
    const double replyWire =
        static_cast<double>(ReaderEmulator::ReplyFrame({0x0A, 0x00, 0x00}).size()) * byteMs;
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(exchanges));
    int failures = 0;
    for (int i = 0; i < exchanges; ++i) {
        const auto start = steady_clock::now();
        if (!link.CheckReader()) ++failures;
        times.push_back(duration_cast<Ms>(steady_clock::now() - start).count());
    }

    std::printf("exchange (probe, %d times, %d failed), emulator paced at 9600 baud:\n", exchanges,
                failures);
    std::printf("  wire time at 9600 baud: request %.1f ms + reply %.1f ms = %.1f ms\n",
                requestWire, replyWire, requestWire + replyWire);
    std::printf("  (on a pty only the reply is paced: %.1f ms of the exchange is wire time)\n",
                replyWire);
    std::printf("  exchange time: min %.1f ms, median %.1f ms, p99 %.1f ms\n",
                Percentile(times, 0.0), Percentile(times, 0.5), Percentile(times, 0.99));
    std::printf("  beyond the paced reply: min %.1f ms, median %.1f ms, p99 %.1f ms\n",
                Percentile(times, 0.0) - replyWire, Percentile(times, 0.5) - replyWire,
                Percentile(times, 0.99) - replyWire);

    const auto cpuBefore = link.RecvThread().CpuTime();
    std::this_thread::sleep_for(seconds(idleSeconds));
    const auto cpuIdle = link.RecvThread().CpuTime() - cpuBefore;
    std::printf("receive thread while idle for %d s: %.3f ms CPU\n", idleSeconds,
                duration_cast<Ms>(cpuIdle).count());
    link.Close();

    // How soon a receive thread ends once asked, measured as the destruction of a closed link.
    std::vector<double> stops;
    for (int i = 0; i < 50; ++i) {
        auto closed = std::make_unique<TCommClass>();
        std::this_thread::sleep_for(milliseconds(2));  // let the thread settle into its wait
        const auto start = steady_clock::now();
        closed.reset();
        stops.push_back(duration_cast<Ms>(steady_clock::now() - start).count());
    }
    std::printf("receive thread stop (50 closed links destroyed): median %.3f ms, max %.3f ms\n",
                Percentile(stops, 0.5), Percentile(stops, 1.0));

    platform::SetPortNameOverrides({});
    platform::SetDebugSink(nullptr);
    return 0;
}
