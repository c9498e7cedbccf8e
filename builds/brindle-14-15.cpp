// Package configuration of the deliverable brindle-14-15: packages 14 and 15.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 2
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_14_15() {
    static const TPackageConfig config{
        .PackageList = "14,15",
        .KeyList = "492615BC23AB93,0A68C23DEFE63D",
        .CipherKeyText = {},
        .Title = "发卡格式机(14,15号包)",
    };
    return config;
}
