// The list walk that the card job uses to pop packages and keys.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "PackageConfig.h"

namespace {

// One call to ExtractItem on the running list: the index and remove flag passed in, then the item
// it must give and the list it must leave.
struct Step {
    int index;
    bool remove;
    const char* item;
    const char* listAfter;
};

// A start list and the calls made on it one after another, so that a case can pop a list down to
// nothing.
struct ExtractCase {
    const char* name;
    const char* list;
    std::vector<Step> steps;  // applied in order to the same list
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractItemTest : public ::testing::TestWithParam<ExtractCase> {};

// Each step works on the list the step before left. The item starts as "stale" so that a call that
// finds no item must still write the empty string.
TEST_P(ExtractItemTest, YieldsItemAndLeavesList) {
    const ExtractCase& c = GetParam();
    std::string list = c.list;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        std::string item = "stale";  // must be overwritten, also when there is no item
        ExtractItem(list, ",", s.index, s.remove, item);
        EXPECT_EQ(item, s.item) << "step " << i + 1;
        EXPECT_EQ(list, s.listAfter) << "step " << i + 1;
    }
}

// Removing an item also drops every item before it and the one delimiter after it. For example,
// index 2 of "4,5,6" gives "5" and leaves "6". An empty entry is an item of its own: popping
// "14,,15" twice gives "14", then "". Index 0 and negative indexes take the first item. An index
// past the end gives "". Kept, it leaves the list alone; removed, it empties the list.
const ExtractCase kCases[] = {
    {"PopTwoItemsThenNothing",
     "14,15",
     {{1, true, "14", "15"}, {1, true, "15", ""}, {1, true, "", ""}}},
    {"EmptyListAnyIndex",
     "",
     {{1, true, "", ""}, {1, false, "", ""}, {2, true, "", ""}, {0, false, "", ""}}},
    {"SingleItemRemoved", "8", {{1, true, "8", ""}}},
    {"SingleItemKept", "8", {{1, false, "8", "8"}}},
    {"LeadingEmptyEntry", ",15", {{1, true, "", "15"}}},
    {"LeadingEmptyEntryKept", ",15", {{1, false, "", ",15"}}},
    {"EmptyEntryInside", "14,,15", {{1, true, "14", ",15"}, {1, true, "", "15"}}},
    {"TrailingDelimiter", "14,", {{1, true, "14", ""}}},
    {"SecondRemoved", "14,15", {{2, true, "15", ""}}},
    {"SecondKept", "14,15", {{2, false, "15", "14,15"}}},
    {"ThirdOfTwoRemoved", "14,15", {{3, true, "", ""}}},
    {"ThirdOfTwoKept", "14,15", {{3, false, "", "14,15"}}},
    {"SecondOfThreeRemoved", "4,5,6", {{2, true, "5", "6"}}},
    {"ThirdOfThreeKept", "4,5,6", {{3, false, "6", "4,5,6"}}},
    {"IndexZeroIsFirst", "14,15", {{0, true, "14", "15"}, {0, false, "15", "15"}}},
    {"NegativeIndexIsFirst", "14,15", {{-1, false, "14", "14,15"}, {INT_MIN, true, "14", "15"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtractItemTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
