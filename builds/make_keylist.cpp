// Makes the KeyList of a build: COUNT random package keys, distinct and free of 00 bytes,
// enciphered under the key text read from the first line of standard input, printed as one
// comma-separated line. A second line gives the key text's check item (KeyTextCheckItem.cpp),
// the same for every key list made under that key text. The clear keys exist only in this
// process's memory.
//
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 2
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "KeyTextCheck.h"
#include "TessaraEncipher.h"

int main(int argc, char** argv) {
    int count = 0;
    if (argc == 2) count = std::atoi(argv[1]);
    if (count < 1 || count > 16) {
        std::cerr << "usage: make_keylist COUNT (1..16) < key-text\n";
        return 2;
    }
    std::string keyText;
    std::getline(std::cin, keyText);
    if (!keyText.empty() && keyText.back() == '\r') keyText.pop_back();
    if (keyText.empty()) {
        std::cerr << "make_keylist: no key text on standard input\n";
        return 2;
    }
    try {
        // Kept in the order drawn: a sorted list would tell which key is the smaller.
        std::vector<tessara::PackageKey> keys;
        while (keys.size() < static_cast<std::size_t>(count)) {
            const auto k = tessara::RandomPackageKey();
            if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        }
        std::string line;
        for (const auto& k : keys) {
            if (!line.empty()) line += ',';
            line += tessara::EncryptString(k, keyText);
        }
        std::cout << line << '\n' << tessara::EncryptString(kKeyTextCheckBlock, keyText) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "make_keylist: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
