// The package configuration of a deliverable: which card sectors it prepares, their enciphered
// keys and the window title, plus the list operation with which the card job walks the lists.
#pragma once

#include <optional>
#include <string>

struct TPackageConfig {
    std::string PackageList;    // sector numbers, "," between them, in preparation order
    std::string KeyList;        // enciphered package keys, one per PackageList entry
    std::string CipherKeyText;  // handed to DecryptString with every KeyList item; a secret
    std::string Title;          // the main window's caption

    // The number of entries of PackageList (0 when it is empty).
    int PackageCount() const;
};

// Takes item number Index (1-based; 1 or less means the first) of the Delim-separated List
// into Item, or an empty text when there is none. With Remove, the items up to and including
// it are cut from List. Touches nothing but its arguments; Item must not be List.
void ExtractItem(std::string& List, const std::string& Delim, int Index, bool Remove,
                 std::string& Item);

// The settings file: the one named by BRINDLE_CONFIG if that is set and not empty, else
// /etc/brindle/brindle.conf. Reads the environment: call while no other thread changes it.
std::string SettingsFilePath();

// The value of the first line "CipherKeyText=..." of the settings file at Path, taken as
// written but for a Windows line end; an empty text when no such line is there. Nothing when
// the file cannot be opened or read.
std::optional<std::string> ReadCipherKeyText(const std::string& Path);

// ReadCipherKeyText of SettingsFilePath(), with an empty text for a file that cannot be read.
std::string LoadCipherKeyText();

// Build, with CipherKeyText taken from the settings file unchecked (tests and tools; the program
// itself starts through StartupPackageConfig).
TPackageConfig WithCipherKeyText(const TPackageConfig& Build);
