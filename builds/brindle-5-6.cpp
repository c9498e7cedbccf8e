// Package configuration of the deliverable brindle-5-6: packages 5 and 6.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 2
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_5_6() {
    static const TPackageConfig config{
        .PackageList = "5,6",
        .KeyList = "54558F38F27236,5B55978197CC46",
        .CipherKeyText = {},
        .Title = "发卡格式机(5,6号包)",
    };
    return config;
}
