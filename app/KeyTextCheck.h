// The check of the key text before anything goes to a reader. The cipher module accepts an
// item on one check byte, so roughly one mistyped key text in 256 turns an item into a
// different "sound" key, which would lock the sector of every card prepared with it. The builds
// therefore carry a check item: a fixed, known block enciphered under the key text when the key
// lists were made. A key text that does not turn it back into that block is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "PackageConfig.h"

// The known block. Fixed for good: changing it invalidates every check item made with it.
// No 00 byte, since the module never hands out a key that holds one.
inline constexpr std::array<std::uint8_t, 6> kKeyTextCheckBlock = {0x5C, 0x39, 0xA7,
                                                                   0x0E, 0xD2, 0x61};

enum class TKeyTextFault {
    None,
    NoSettingsFile,      // the settings file is missing or cannot be read
    NoKeyText,           // no CipherKeyText line, or an empty value
    WrongKeyText,        // the key text fails the check item or a package key of the build
    KeyTextNotInForm,    // the one line naming CipherKeyText is not "CipherKeyText=" at its start
    MoreThanOneKeyText,  // more than one line names CipherKeyText
};

// Judges Config.CipherKeyText: it must be there, decipher CheckItem to kKeyTextCheckBlock, and
// decipher the KeyList item of every package the card job would reach to a whole key. Calls
// DecryptString; any thread.
TKeyTextFault CheckKeyText(const TPackageConfig& Config, const std::string& CheckItem);

// The operator's message for a fault: says what is wrong and names the settings file at Path,
// never the key text. Empty for TKeyTextFault::None.
std::string KeyTextFaultMessage(TKeyTextFault Fault, const std::string& Path);
