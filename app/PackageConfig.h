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

// Takes item number Index (1-based; 1 or less means the first) of the Delim-separated List
// into Item, or an empty text when there is none. With Remove, the items up to and including
// it are cut from List. Touches nothing but its arguments; Item must not be List.
void ExtractItem(std::string& List, const std::string& Delim, int Index, bool Remove,
                 std::string& Item);

// The settings file: the one named by BRINDLE_CONFIG if that is set and not empty, else
// /etc/brindle/brindle.conf. Reads the environment: call while no other thread changes it.
std::string SettingsFilePath();

// How the settings file holds the key text. A line names the setting when, after any spaces or
// tabs, it begins with CipherKeyText in any case, not followed by a letter, digit or "_"; only
// "CipherKeyText=" at the very start of the line is the setting's form. Comment lines ("#")
// and other settings name nothing.
enum class TKeyTextLine {
    One,          // exactly one line names the setting, in its form; Text holds the value
    Missing,      // no line names the setting
    NotInForm,    // the one line that names the setting is not in its form
    MoreThanOne,  // more than one line names the setting, in its form or not
    NoFile,       // the file is missing or cannot be read
};

struct TKeyTextSetting {
    TKeyTextLine Line = TKeyTextLine::NoFile;
    // The value after "=", taken as written but for a Windows line end (so a space after "=" or
    // at the end belongs to it); empty unless Line is One. A secret.
    std::string Text;
};

// Reads the settings file at Path, skipping a UTF-8 byte-order mark at its start.
TKeyTextSetting ReadCipherKeyText(const std::string& Path);

// The key text of SettingsFilePath(), or an empty text when ReadCipherKeyText finds no one line
// in the setting's form.
std::string LoadCipherKeyText();

// Build, with CipherKeyText taken from the settings file unchecked (tests and tools; the program
// itself starts through StartupPackageConfig).
TPackageConfig WithCipherKeyText(const TPackageConfig& Build);
