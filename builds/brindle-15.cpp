// Package configuration of the deliverable brindle-15: package 15.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/cipher/make_keylist 1
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_15() {
    static const TPackageConfig config{
        .PackageList = "15",
        .KeyList = "B54FF589DBAC06",
        .CipherKeyText = {},
        .Title = "发卡格式机(15号包)",
    };
    return config;
}
