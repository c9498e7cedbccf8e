// The package configuration of a deliverable: which card sectors it prepares, their enciphered
// keys and the window title, plus the list operation with which the card job walks the lists.
#pragma once

#include <string>

struct TPackageConfig {
    std::string PackageList;    // sector numbers, "," between them, in preparation order
    std::string KeyList;        // enciphered package keys, one per PackageList entry
    std::string CipherKeyText;  // handed to DecryptString with every KeyList item; a secret
    std::string Title;          // the main window's caption

    // The number of entries of PackageList (0 when it is empty).
    int PackageCount() const;
};

// The configuration of the running deliverable, defined by the selector that the build
// generates for each deliverable. Its CipherKeyText is read from the settings file on the first
// call (LoadCipherKeyText). First call on the GUI thread at start-up; later calls any thread.
const TPackageConfig& CurrentPackageConfig();

// Takes item number Index (1-based; 1 or less means the first) of the Delim-separated List
// into Item, or an empty text when there is none. With Remove, the items up to and including
// it are cut from List. Touches nothing but its arguments; Item must not be List.
void ExtractItem(std::string& List, const std::string& Delim, int Index, bool Remove,
                 std::string& Item);

// Reads the line "CipherKeyText=..." of the settings file: the file named by BRINDLE_CONFIG if
// that is set and not empty, else /etc/brindle/brindle.conf. Returns an empty text when the
// file or the line is missing; DecryptString refuses an empty key text, so the card job then
// has no key to write. Reads the environment: call while no other thread changes it.
std::string LoadCipherKeyText();

// Build, with CipherKeyText taken from the settings file; what CurrentPackageConfig serves.
TPackageConfig WithCipherKeyText(const TPackageConfig& Build);
