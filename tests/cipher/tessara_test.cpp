// The cipher module: round trip through the enciphering counterpart, refusal of malformed,
// damaged and foreign items, and results kept apart per thread. Keys are compared in memory
// only; no assertion ever prints key bytes.
#include "Tessara.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ItemForm.h"
#include "TessaraCore.h"
#include "TessaraEncipher.h"

namespace {

using tessara::PackageKey;

// Non-empty on purpose: the encipherer refuses an empty key text.
constexpr const char* kText = "Test key text";

// strlen stands in for the key's length, so a result cut short by a 00 byte, or the empty result
// of a refusal, never counts as a match.
bool SameKey(const char* Result, const PackageKey& Key) {
    return std::strlen(Result) == Key.size() && std::memcmp(Result, Key.data(), Key.size()) == 0;
}

// Six bytes with no 00 among them, so the encipherer accepts it; used wherever a test needs the
// same item each run.
PackageKey FixedKey() { return {0x11, 0xA0, 0xFF, 0x01, 0x7E, 0x80}; }

TEST(Tessara, RoundTripsRandomKeys) {
    const char* texts[] = {kText, "x", "另一个密钥"};
    for (const char* text : texts) {
        for (int i = 0; i < 200; ++i) {
            const PackageKey key = tessara::RandomPackageKey();
            // A 00 byte would end the C-string result early and make the encipherer throw, so the
            // random source must never give one.
            ASSERT_TRUE(std::find(key.begin(), key.end(), 0) == key.end());
            const std::string item = tessara::EncryptString(key, text);
            EXPECT_TRUE(IsItemForm(item)) << item;
            // The three key texts cover a long one, a single character and a non-ASCII one.
            EXPECT_TRUE(SameKey(DecryptString(item.c_str(), text), key)) << item;
        }
    }
}

TEST(Tessara, EqualKeysUnderDifferentKeyTextsDoNotLookAlike) {
    EXPECT_NE(tessara::EncryptString(FixedKey(), "one"), tessara::EncryptString(FixedKey(), "two"));
}

TEST(Tessara, EnciphererRefusesWhatCouldNotBeDeciphered) {
    PackageKey withZero = FixedKey();
    // A zero in the middle of the key; the empty key text on the next line is refused the same
    // way.
    withZero[3] = 0;
    EXPECT_THROW(tessara::EncryptString(withZero, kText), std::invalid_argument);
    EXPECT_THROW(tessara::EncryptString(FixedKey(), ""), std::invalid_argument);
}

struct MalformedCase {
    const char* name;
    std::string (*make)(const std::string& item);  // from a sound item
};

// Each case spoils a sound 14-character item: substr(0, 13) drops the last character, and Space
// puts a blank in its place.
const MalformedCase kMalformed[] = {
    {"Empty", [](const std::string&) { return std::string(); }},
    {"OneCharShort", [](const std::string& s) { return s.substr(0, 13); }},
    {"OneCharLong", [](const std::string& s) { return s + "0"; }},
    {"LowerCase",
     [](const std::string& s) {
         std::string t = s;
         std::transform(t.begin(), t.end(), t.begin(), ::tolower);
         return t;
     }},
    {"NotHex", [](const std::string& s) { return s.substr(0, 5) + "G" + s.substr(6); }},
    {"Space", [](const std::string& s) { return s.substr(0, 13) + " "; }},
    {"TwoItems", [](const std::string& s) { return s + "," + s; }},
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, GivesNoKey) {
    const std::string item = tessara::EncryptString(FixedKey(), kText);
    const std::string bad = GetParam().make(item);
    // Guards that the variant really differs from the sound item; otherwise the expected empty
    // result would test nothing.
    ASSERT_NE(bad, item);
    EXPECT_STREQ(DecryptString(bad.c_str(), kText), "");
}

INSTANTIATE_TEST_SUITE_P(Items, MalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tessara, NullOrEmptyArgumentsGiveNoKey) {
    const std::string item = tessara::EncryptString(FixedKey(), kText);
    EXPECT_STREQ(DecryptString(nullptr, kText), "");
    EXPECT_STREQ(DecryptString(item.c_str(), nullptr), "");
    EXPECT_STREQ(DecryptString(item.c_str(), ""), "");
}

TEST(Tessara, ForeignKeyTextsAndDamagedItemsAreCaughtByTheCheckByte) {
    // A sound-looking result by chance is expected about once in 256 tries; a check that were
    // ignored or too weak would let far more through.
    int tries = 0, passed = 0;
    // Tries come to 16 items × 14 positions × 15 other digits = 3360, plus 16 × 4 foreign texts =
    // 3424. That is about 13 expected chance passes against a limit of 53.
    for (int i = 0; i < 16; ++i) {
        const std::string item = tessara::EncryptString(tessara::RandomPackageKey(), kText);
        for (std::size_t pos = 0; pos < item.size(); ++pos) {
            for (char digit : std::string("0123456789ABCDEF")) {
                // Only real changes count as tries.
                if (digit == item[pos]) continue;
                std::string damaged = item;
                damaged[pos] = digit;
                ++tries;
                passed += std::strlen(DecryptString(damaged.c_str(), kText)) != 0;
            }
        }
        for (const char* foreign :
             {"test key text", "Test key tex", "Test key text ", "Other text"}) {
            ++tries;
            passed += std::strlen(DecryptString(item.c_str(), foreign)) != 0;
        }
    }
    // Integer division: 3424 / 64 gives 53.
    EXPECT_LT(passed, tries / 64) << passed << " of " << tries << " passed the check";
}

TEST(Tessara, KeyWithZeroByteIsRefusedEvenWithASoundCheckByte) {
    ASSERT_TRUE(tessara::Ready());
    const tessara::CipherKey key(kText);
    // Six key bytes with a 00 in the third, then the check byte in the seventh slot, computed over
    // the block so the check itself would pass.
    tessara::Block b{0x11, 0x22, 0x00, 0x44, 0x55, 0x66, 0};
    b[6] = tessara::CheckByte(b.data(), key);
    tessara::Encipher(b, key);
    // The empty result can come only from the zero-byte rule, since the check byte is sound.
    EXPECT_STREQ(DecryptString(tessara::ToHex(b).c_str(), kText), "");
}

// Each thread deciphers its own item and compares the result only after yielding. A result held in
// storage shared between threads could by then hold another thread's key.
TEST(Tessara, EachThreadKeepsItsOwnResult) {
    constexpr int kThreads = 4;
    std::vector<PackageKey> keys;
    std::vector<std::string> items;
    for (int t = 0; t < kThreads; ++t) {
        keys.push_back(tessara::RandomPackageKey());
        items.push_back(tessara::EncryptString(keys.back(), kText));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const char* r = DecryptString(items[t].c_str(), kText);
                // Widens the gap between the call and the comparison, so other threads' calls are
                // likely to run in between.
                std::this_thread::yield();
                if (!SameKey(r, keys[t])) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
