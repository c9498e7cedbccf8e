// The eight deliverables' configurations, their key lists and the key text's check item under
// the shipped key text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ConfigFile.h"
#include "DeliverableConfigs.h"
#include "ItemForm.h"
#include "KeyTextCheck.h"
#include "PackageConfig.h"
#include "Tessara.h"

namespace {

// The key text as the shipped settings file holds it, read the way the program reads it.
std::string ShippedKeyText() {
    ScopedConfigEnv env(BRINDLE_SHIPPED_CONFIG);
    return LoadCipherKeyText();
}

struct Deliverable {
    const char* name;
    const TPackageConfig& (*config)();
    const char* packageList;
    int packageCount;
};

const Deliverable kDeliverables[] = {
    {"brindle_14_15", PackageConfig_brindle_14_15, "14,15", 2},
    {"brindle_5_6", PackageConfig_brindle_5_6, "5,6", 2},
    {"brindle_8", PackageConfig_brindle_8, "8", 1},
    {"brindle_7", PackageConfig_brindle_7, "7", 1},
    {"brindle_4", PackageConfig_brindle_4, "4", 1},
    {"brindle_11", PackageConfig_brindle_11, "11", 1},
    {"brindle_15", PackageConfig_brindle_15, "15", 1},
    {"brindle_2", PackageConfig_brindle_2, "2", 1},
};

void PrintTo(const Deliverable& d, std::ostream* os) { *os << d.name; }

class DeliverableTest : public ::testing::TestWithParam<Deliverable> {};

TEST_P(DeliverableTest, ListsAndTitleHaveTheirForm) {
    const Deliverable& d = GetParam();
    const TPackageConfig& c = d.config();
    EXPECT_EQ(c.PackageList, d.packageList);
    EXPECT_EQ(c.Title, "发卡格式机(" + c.PackageList + "号包)");
    EXPECT_EQ(c.PackageCount(), d.packageCount);

    const auto keys = ListItems(c.KeyList);
    EXPECT_EQ(static_cast<int>(keys.size()), c.PackageCount());
    EXPECT_EQ(c.KeyList.size(), d.packageCount == 1 ? 14u : 29u);
    for (const auto& k : keys) EXPECT_TRUE(IsItemForm(k)) << k;

    // The key text is a setting, never part of a build.
    EXPECT_TRUE(c.CipherKeyText.empty());
}

TEST_P(DeliverableTest, EveryKeyDeciphersToSixNonZeroBytesDistinctInTheBuild) {
    const std::string keyText = ShippedKeyText();
    ASSERT_FALSE(keyText.empty());
    std::set<std::string> keys;
    for (const auto& item : ListItems(GetParam().config().KeyList)) {
        // Copied at once, as the card job does; compared only in memory.
        const std::string key = DecryptString(item.c_str(), keyText.c_str());
        // The result is a C string: a 00 byte in the key would cut it short here.
        EXPECT_EQ(key.size(), 6u) << item;
        keys.insert(key);
    }
    EXPECT_EQ(static_cast<int>(keys.size()), GetParam().packageCount);
}

// What the program start asks before it opens a window: the shipped key text passes the
// builds' check item and deciphers every key of the build.
TEST_P(DeliverableTest, ShippedKeyTextPassesTheStartupCheck) {
    TPackageConfig c = GetParam().config();
    c.CipherKeyText = ShippedKeyText();
    EXPECT_EQ(CheckKeyText(c, KeyTextCheckItem()), TKeyTextFault::None);
}

TEST_P(DeliverableTest, WrongKeyTextGivesNoKey) {
    const std::string keyText = ShippedKeyText();
    ASSERT_FALSE(keyText.empty());
    std::string upper = keyText, lower = keyText;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::string wrong[] = {upper, lower, keyText + keyText.back(), keyText.substr(1), ""};
    for (const auto& item : ListItems(GetParam().config().KeyList)) {
        for (std::size_t w = 0; w < std::size(wrong); ++w)
            EXPECT_LT(std::strlen(DecryptString(item.c_str(), wrong[w].c_str())), 6u)
                << item << ", wrong key text #" << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeliverableTest, ::testing::ValuesIn(kDeliverables),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds that prepare the same package serve the same card system: a card prepared by one
// must open with the same key in the other.
TEST(Deliverables, SharedPackageHasTheSameKeyInEveryBuild) {
    const std::string keyText = ShippedKeyText();
    ASSERT_FALSE(keyText.empty());
    std::map<std::string, std::pair<std::string, const char*>> keyOfPackage;
    for (const Deliverable& d : kDeliverables) {
        const auto packages = ListItems(d.config().PackageList);
        const auto items = ListItems(d.config().KeyList);
        ASSERT_EQ(packages.size(), items.size()) << d.name;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const std::string key = DecryptString(items[i].c_str(), keyText.c_str());
            const auto [it, inserted] = keyOfPackage.try_emplace(packages[i], key, d.name);
            // Compared in memory only; the message names the builds, never the key.
            EXPECT_TRUE(inserted || it->second.first == key)
                << "package " << packages[i] << ": " << d.name << " and " << it->second.second;
        }
    }
}

}  // namespace
