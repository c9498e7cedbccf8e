// Package configuration of the deliverable brindle-2: package 2.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 1
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_2() {
    static const TPackageConfig config{
        .PackageList = "2",
        .KeyList = "0A0C62833B0768",
        .CipherKeyText = {},
        .Title = "发卡格式机(2号包)",
    };
    return config;
}
