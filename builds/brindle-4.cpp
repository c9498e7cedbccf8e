// Package configuration of the deliverable brindle-4: package 4.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 1
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_4() {
    static const TPackageConfig config{
        .PackageList = "4",
        .KeyList = "25540B7914F6D3",
        .CipherKeyText = {},
        .Title = "发卡格式机(4号包)",
    };
    return config;
}
