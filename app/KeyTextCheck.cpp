// Checking the key text against the builds' check item and key lists.
#include "KeyTextCheck.h"

#include <cstring>

#include "Tessara.h"

namespace {

constexpr std::size_t kKeyBytes = 6;

// The module's result holds at least a whole key: the card job refuses anything shorter.
bool DeciphersToKey(const std::string& Item, const std::string& KeyText) {
    const char* clear = DecryptString(Item.c_str(), KeyText.c_str());
    return clear != nullptr && std::strlen(clear) >= kKeyBytes;
}

}  // namespace

TKeyTextFault CheckKeyText(const TPackageConfig& Config, const std::string& CheckItem) {
    const std::string& text = Config.CipherKeyText;
    if (text.empty()) return TKeyTextFault::NoKeyText;

    const char* block = DecryptString(CheckItem.c_str(), text.c_str());
    if (block == nullptr || std::strlen(block) < kKeyBytes ||
        std::memcmp(block, kKeyTextCheckBlock.data(), kKeyTextCheckBlock.size()) != 0)
        return TKeyTextFault::WrongKeyText;

    // Walked in step as the card job walks them: an item it would reach must give a key.
    std::string packages = Config.PackageList, keys = Config.KeyList, package, item;
    for (;;) {
        ExtractItem(packages, ",", 1, true, package);
        ExtractItem(keys, ",", 1, true, item);
        if (package.empty()) return TKeyTextFault::None;
        if (!DeciphersToKey(item, text)) return TKeyTextFault::WrongKeyText;
    }
}

std::string KeyTextFaultMessage(TKeyTextFault Fault, const std::string& Path) {
    switch (Fault) {
        case TKeyTextFault::None:
            return {};
        case TKeyTextFault::NoSettingsFile:
            return "设置文件" + Path + "不存在或无法读取。";
        case TKeyTextFault::NoKeyText:
            return "设置文件" + Path + "中缺少密钥文本CipherKeyText。";
        case TKeyTextFault::WrongKeyText:
            return "设置文件" + Path + "中的密钥文本CipherKeyText不正确。";
        case TKeyTextFault::KeyTextNotInForm:
            return "设置文件" + Path +
                   "中的密钥文本一行应写作CipherKeyText=密钥文本，行首无空格，等号前后无空格。";
        case TKeyTextFault::MoreThanOneKeyText:
            return "设置文件" + Path + "中有多行密钥文本CipherKeyText，只能有一行。";
    }
    return {};
}
