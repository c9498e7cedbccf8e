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
//   await <hex> <ms>        wait until a request whose payload starts with <hex> has arrived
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

#include "DeliverableConfigs.h"
#include "ReaderEmulator.h"
#include "Tessara.h"

namespace {

using namespace std::chrono_literals;

const std::map<std::string, const TPackageConfig& (*)()> kBuilds = {
    {"brindle-14-15", PackageConfig_brindle_14_15}, {"brindle-5-6", PackageConfig_brindle_5_6},
    {"brindle-8", PackageConfig_brindle_8},         {"brindle-7", PackageConfig_brindle_7},
    {"brindle-4", PackageConfig_brindle_4},         {"brindle-11", PackageConfig_brindle_11},
    {"brindle-15", PackageConfig_brindle_15},       {"brindle-2", PackageConfig_brindle_2},
};

// The package key of each sector of the build; held here, never written out.
std::map<int, CardKey> PackageKeys(const TPackageConfig& config) {
    std::map<int, CardKey> out;
    std::string packages = config.PackageList, keys = config.KeyList, package, item;
    for (;;) {
        ExtractItem(packages, ",", 1, true, package);
        ExtractItem(keys, ",", 1, true, item);
        if (package.empty()) break;
        const char* clear = DecryptString(item.c_str(), config.CipherKeyText.c_str());
        CardKey key{};
        if (clear != nullptr && std::strlen(clear) >= key.size()) {
            std::memcpy(key.data(), clear, key.size());
            out[std::stoi(package)] = key;
        }
    }
    return out;
}

std::optional<TByteString> ParseHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    TByteString out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::string Hex(const std::uint8_t* data, std::size_t n) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        out += buf;
    }
    return out;
}

bool HasRequest(const ReaderEmulator& emu, const TByteString& prefix) {
    for (const TByteString& p : emu.Payloads())
        if (p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin()))
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || kBuilds.count(argv[2]) == 0) {
        std::cerr << "usage: brindle_reader_emulator <link path> <build>\n";
        return 2;
    }
    const std::string link = argv[1];
    const std::map<int, CardKey> keys = PackageKeys(WithCipherKeyText(kBuilds.at(argv[2])()));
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
            if (auto card = emu.LastLiftedCard()) emu.LayCard(*card);
            else reply = "error no card was lifted";
        } else if (command == "lift") {
            emu.LiftCard();
        } else if (command == "clear") {
            emu.ClearRecord();
        } else if (command == "await") {
            std::string hex;
            int ms = 0;
            in >> hex >> ms;
            const auto prefix = ParseHex(hex);
            if (!prefix) {
                reply = "error bad hex";
            } else {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                bool seen = HasRequest(emu, *prefix);
                while (!seen && std::chrono::steady_clock::now() < until) {
                    emu.WaitForRequests(emu.Payloads().size() + 1, 50ms);
                    seen = HasRequest(emu, *prefix);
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
                const CardKey factory{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                const bool package = keys.count(sector) != 0 && emu.KeyOpens(sector, keys.at(sector));
                const bool keyBZero = t.keyB == CardKey{};
                reply = std::string("factory=") + (emu.KeyOpens(sector, factory) ? "yes" : "no") +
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
