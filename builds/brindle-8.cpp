// Package configuration of the deliverable brindle-8: package 8.
//
// KeyList was made with make_keylist from random keys (no 00 byte, distinct within the build):
//   sed -n 's/^CipherKeyText=//p' builds/brindle.conf | build/builds/make_keylist 1
// The clear keys were never written down anywhere.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_8() {
    static const TPackageConfig config{
        .PackageList = "8",
        .KeyList = "B56997C255A7F8",
        .CipherKeyText = {},
        .Title = "发卡格式机(8号包)",
    };
    return config;
}
