// Package configuration of the deliverable brindle-15: package 15.
//
// Package 15 is also prepared by brindle-14-15, and both serve the same card system, so the
// sector must open with the same key whichever program prepared it: the item is the second
// one of brindle-14-15's KeyList.
#include "DeliverableConfigs.h"

const TPackageConfig& PackageConfig_brindle_15() {
    static const TPackageConfig config{
        .PackageList = "15",
        .KeyList = "0A68C23DEFE63D",
        .CipherKeyText = {},
        .Title = "发卡格式机(15号包)",
    };
    return config;
}
