// Package configuration of the deliverable brindle-11: package 11.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 1
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_11() {
    static const TPackageConfig config{
        .PackageList = "11",
        .KeyList = "F6C6DC7A2E0216",
        .CipherKeyText = {},
        .Title = "发卡格式机(11号包)",
    };
    return config;
}
