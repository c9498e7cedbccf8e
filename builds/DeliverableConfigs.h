// The package configurations of the eight deliverables, one source file each. Their
// CipherKeyText is empty: the key text is a setting (brindle.conf), filled in and checked at
// program start (StartupPackageConfig), never compiled in.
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
