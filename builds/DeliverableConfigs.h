// The package configurations of the eight deliverables, one source file each, and what the
// builds add to them. Their CipherKeyText is empty: the key text is a setting (brindle.conf),
// filled in and checked at program start (StartupPackageConfig), never compiled in.
#pragma once

#include "PackageConfig.h"

const TPackageConfig& PackageConfig_brindle_14_15();
const TPackageConfig& PackageConfig_brindle_5_6();
const TPackageConfig& PackageConfig_brindle_8();
const TPackageConfig& PackageConfig_brindle_7();
const TPackageConfig& PackageConfig_brindle_4();
const TPackageConfig& PackageConfig_brindle_11();
const TPackageConfig& PackageConfig_brindle_15();
const TPackageConfig& PackageConfig_brindle_2();

// The running deliverable's configuration as built, defined by the selector that the build
// generates for each deliverable (builds/CMakeLists.txt). Any thread.
const TPackageConfig& BuiltPackageConfig();

// The check item of the shipped key lists (KeyTextCheckItem.cpp): kKeyTextCheckBlock enciphered
// under the key text they were made with, as make_keylist prints it. Not a secret, but never
// shown or traced all the same.
const char* KeyTextCheckItem();
