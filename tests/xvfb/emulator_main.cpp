// The reader emulator as a program of its own, for tests that run a real deliverable: it opens a
// pty, links a device name (e.g. /dev/com1) to the slave so the program finds its reader by the
// ordinary port name, and takes commands on standard input, one a line, answering each with
// one line on standard output. It answers questions about the card's sectors without ever
// printing a key: it deciphers the build's package keys itself and says only whether they open.
//
//   brindle_reader_emulator <link path> <build>      e.g. /dev/com1 brindle-14-15
//
// Commands:
//   lay <serial hex>        a new card (transport trailers) on the reader
//   relay                   the card last lifted, laid again as it is
//   lift                    take the card away
//   clear                   forget the requests received so far
//   await <ms> <hex bytes>  wait until a request whose payload starts with these bytes
//                           ("30 01") has arrived
//   trailer <sector>        factory=yes|no package=yes|no access=<hex> gp=<hex> keyb=zero|other
//   quit                    remove the link and end (also on end of input)
// The build's key text comes from BRINDLE_CONFIG, as for the program itself.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "ReaderEmulator.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

const TPackageConfig* BuildNamed(const std::string& program) {
    for (const DeliverableBuild& d : kDeliverableBuilds)
        if (program == d.program) return &d.config();
    return nullptr;
}

// "FF0780" for FF 07 80.
std::string Hex(const std::uint8_t* data, std::size_t n) {
    std::string out = DumpBytes(data, n);
    std::erase(out, ',');
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const TPackageConfig* build = argc == 3 ? BuildNamed(argv[2]) : nullptr;
    if (build == nullptr) {
        std::cerr << "usage: brindle_reader_emulator <link path> <build>\n";
        return 2;
    }
    const std::string link = argv[1];
    const std::map<int, CardKey> keys = DecipherPackageKeys(WithCipherKeyText(*build));
    ReaderEmulator emu;
    if (symlink(emu.SlavePath().c_str(), link.c_str()) != 0) {
        std::cerr << "cannot link " << link << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "ready " << emu.SlavePath() << " keys " << keys.size() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string reply = "ok";
        if (command == "lay") {
            TCardSerial serial = 0;
            in >> std::hex >> serial;
            emu.LayCard(EmulatedCard(serial));
        } else if (command == "relay") {
            if (auto card = emu.LastLiftedCard())
                emu.LayCard(*card);
            else
                reply = "error no card was lifted";
        } else if (command == "lift") {
            emu.LiftCard();
        } else if (command == "clear") {
            emu.ClearRecord();
        } else if (command == "await") {
            int ms = 0;
            std::string hex;
            in >> ms;
            std::getline(in, hex);
            std::optional<TByteString> prefix;
            try {
                prefix = HexBytes(hex);
            } catch (const std::exception&) {
            }
            if (!prefix || prefix->empty()) {
                reply = "error bad hex";
            } else {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                bool seen = ReceivedStarting(emu.Payloads(), *prefix);
                while (!seen && std::chrono::steady_clock::now() < until) {
                    emu.WaitForRequests(emu.Payloads().size() + 1, 50ms);
                    seen = ReceivedStarting(emu.Payloads(), *prefix);
                }
                reply = seen ? "yes" : "no";
            }
        } else if (command == "trailer") {
            int sector = -1;
            in >> sector;
            if (!emu.CardOnReader() || sector < 0 || sector >= EmulatedCard::kSectors) {
                reply = "error no card or no such sector";
            } else {
                const SectorTrailer t = emu.TrailerOf(sector);
                const bool package =
                    keys.count(sector) != 0 && emu.KeyOpens(sector, keys.at(sector));
                const bool keyBZero = t.keyB == CardKey{};
                reply =
                    std::string("factory=") + (emu.KeyOpens(sector, kFactoryKey) ? "yes" : "no") +
                    " package=" + (package ? "yes" : "no") +
                    " access=" + Hex(t.accessBits.data(), t.accessBits.size()) +
                    " gp=" + Hex(&t.generalPurpose, 1) + " keyb=" + (keyBZero ? "zero" : "other");
            }
        } else if (command == "quit") {
            break;
        } else {
            reply = "error unknown command";
        }
        std::cout << reply << std::endl;
    }
    unlink(link.c_str());
    std::cout << "bye" << std::endl;
    return 0;
}
