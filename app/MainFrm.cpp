// The main window: its controls, the start and stop of automatic preparation, the ordered
// shutdown, and the card job that prepares each laid card.
#include "MainFrm.h"

#include <QFont>
#include <QString>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "MsgBox.h"
#include "Tessara.h"
#include "Wipe.h"

namespace {

constexpr int kStopped = 0;
constexpr int kRunning = 1;

// The link's key field: the six key bytes as a counted string, 00 and FF alike. Written over in
// place, so that no buffer that held a package key is freed with it still inside.
void SetLinkKey(TByteString& Field, const TSectorKey& Key) { Field.assign(Key.begin(), Key.end()); }

// Zeroes the package key's copies however the job is left, and puts the factory key back into
// the link's key field, so that no package key outlives the card it was meant for.
class KeyWiper {
public:
    KeyWiper(std::string& Item, TSectorKey& Key, TByteString& LinkKey)
        : item_(Item), key_(Key), linkKey_(LinkKey) {}
    ~KeyWiper() {
        WipeItem(item_);
        platform::Wipe(key_.data(), key_.size());
        SetLinkKey(linkKey_, kFactoryKey);
    }
    KeyWiper(const KeyWiper&) = delete;
    KeyWiper& operator=(const KeyWiper&) = delete;

    // The whole buffer, not only the text: a shorter text written over a longer one leaves the
    // tail behind.
    static void WipeItem(std::string& Item) {
        platform::Wipe(Item.data(), Item.capacity());
        Item.clear();
    }

private:
    std::string& item_;
    TSectorKey& key_;
    TByteString& linkKey_;
};

// The sector number of a package item: a plain decimal integer, nothing before or after it.
std::int32_t PackageNumber(const std::string& Item) {
    std::int32_t value = 0;
    const char* first = Item.data();
    const char* last = first + Item.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        throw std::invalid_argument("'" + Item + "' is not a valid integer value");
    return value;
}

QFont ButtonFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

}  // namespace

TMainForm::TMainForm(const TPackageConfig& Config) : FConfig(Config) {
    SetOuterSize(436, 243);
    // The design caption; InitForm replaces it before the window is first shown.
    setWindowTitle(QStringLiteral("格式化包号"));
    btnStopOpening->move(149, btnStopOpening->y());
    btnStopComm->move(285, btnStopComm->y());

    btnStartInit = new platform::TButton(this);
    btnStartInit->setText(QStringLiteral("开始初始化"));
    btnStartInit->setGeometry(294, 132, 103, 48);
    btnStartInit->setFont(ButtonFont());
    btnStartInit->setEnabled(false);
    btnStartInit->Tag = kStopped;

    btnInitCard = new platform::TButton(this);
    btnInitCard->setText(QStringLiteral("初始化包号"));
    btnInitCard->setGeometry(306, 132, 103, 48);
    btnInitCard->setFont(ButtonFont());
    btnInitCard->setEnabled(false);
    btnInitCard->setVisible(false);

    BindClick(btnStartInit, &TMainForm::btnStartInitClick);
    BindClick(btnInitCard, &TMainForm::btnInitCardClick);
}

TMainForm::~TMainForm() = default;

void TMainForm::InitForm() {
    TBasicCommForm::InitForm();
    btnInitCard->setEnabled(false);
    setWindowTitle(QString::fromStdString(FConfig.Title));
}

std::unique_ptr<TAutoFindCardThrd> TMainForm::CreateCardWatcher() {
    return std::make_unique<TAutoFindCardThrd>(*FComm, FGui);
}

void TMainForm::btnOpenCommClick(QObject* Sender) {
    TBasicCommForm::btnOpenCommClick(Sender);
    btnInitCard->setEnabled(FCommOpened);
    btnStartInit->setEnabled(FCommOpened);
}

void TMainForm::btnStartInitClick(QObject*) {
    if (btnStartInit->Tag == kRunning) {
        btnStartInit->Tag = kStopped;
        btnStartInit->setText(QStringLiteral("开始初始化"));
        FAutoFind->StopFind();
        return;
    }
    if (!FAutoFind) {
        FAutoFind = CreateCardWatcher();
        FAutoFind->FOnCardFound = [this](TCardSerial Serial) { OnCardFound(Serial); };
        if (!FAutoFind->OpenComm("")) {
            ShowInfoBox(QStringLiteral("打开串口失败"));
            return;
        }
    }
    btnStartInit->setText(QStringLiteral("停止初始化"));
    btnStartInit->Tag = kRunning;
    FAutoFind->StartFind();
}

void TMainForm::btnStopCommClick(QObject* Sender) {
    // Polling stops before the port goes, so no poll and no card job meets a closing link.
    if (btnStartInit->Tag == kRunning) btnStartInit->Click();
    btnStartInit->setEnabled(false);
    TBasicCommForm::btnStopCommClick(Sender);
}

void TMainForm::FormDestroy(QObject* Sender) {
    // The watcher polls the link, so it goes first.
    FAutoFind.reset();
    TBasicCommForm::FormDestroy(Sender);
}

void TMainForm::OnCardFound(TCardSerial) { btnInitCardClick(btnInitCard); }

void TMainForm::ExtractItem(std::string& List, const std::string& Delim, int Index, bool Remove,
                            std::string& Item) {
    ::ExtractItem(List, Delim, Index, Remove, Item);
}

void TMainForm::btnInitCardClick(QObject*) {
    std::string packages = FConfig.PackageList;
    std::string keys = FConfig.KeyList;
    std::string packageItem;
    std::string keyItem;  // enciphered, then the deciphered package key
    TSectorKey key = kFactoryKey;
    const KeyWiper wiper(keyItem, key, FComm->FKey);
    int initialised = 0;
    bool written = false;

    ExtractItem(packages, ",", 1, true, packageItem);
    ExtractItem(keys, ",", 1, true, keyItem);
    while (!packageItem.empty()) {
        FComm->FSector = PackageNumber(packageItem);
        FComm->FNeedAuth = true;
        key = kFactoryKey;
        SetLinkKey(FComm->FKey, key);

        const char* clear = DecryptString(keyItem.c_str(), FConfig.CipherKeyText.c_str());
        KeyWiper::WipeItem(keyItem);
        if (clear != nullptr) keyItem.assign(clear);
        // The module refused the item (or gave less than a key): no key of ours goes to the
        // card, and nothing at all is sent for this package.
        if (keyItem.size() < key.size()) {
            ShowInfoBox(QStringLiteral("初始化包号失败。"));
            return;
        }
        const auto packageKey = [&keyItem, &key] {
            std::memcpy(key.data(), keyItem.data(), key.size());
        };

        if (!FComm->AuthSector()) {
            packageKey();
            if (!FComm->CardPresent()) {
                ShowInfoBox(QStringLiteral("请放置IC卡"));
                return;
            }
            TCardSerial serial = 0;
            if (!FComm->ReadCardSerial(serial)) {
                ShowInfoBox(QStringLiteral("读卡序列号失败。"));
                return;
            }
            SetLinkKey(FComm->FKey, key);
            if (!FComm->AuthSector()) {
                ShowInfoBox(QStringLiteral("扇区密码校验失败，该卡不是新卡。"));
                return;
            }
            ++initialised;
        }

        packageKey();
        if (!FComm->WriteSectorKey(key)) {
            written = false;
            break;
        }
        written = true;
        KeyWiper::WipeItem(keyItem);
        ExtractItem(packages, ",", 1, true, packageItem);
        ExtractItem(keys, ",", 1, true, keyItem);
    }

    if (initialised == FConfig.PackageCount()) {
        ShowInfoBox(QStringLiteral("该卡已初始化。"));
    } else if (written) {
        FComm->SendCtrl02();
        FComm->SendCtrl03();
    } else {
        ShowInfoBox(QStringLiteral("初始化包号失败。"));
    }
}
