// Package configuration of the deliverable brindle-7: package 7.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 1
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_7() {
    static const TPackageConfig config{
        .PackageList = "7",
        .KeyList = "807E0206ADBBE5",
        .CipherKeyText = {},
        .Title = "发卡格式机(7号包)",
    };
    return config;
}
