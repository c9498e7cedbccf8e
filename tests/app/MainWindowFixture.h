// Test fixture for the main window against the reader emulator: a window with its state opened
// up and its shutdown logged, the deliverables' configurations with the shipped key text, the
// package keys (held, never printed), and readable names for the requests and the trailers the
// emulator saw, so that expectations and failures never show key bytes.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QtTest/QTest>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ConfigFile.h"
#include "DeliverableConfigs.h"
#include "MainFrm.h"
#include "ModalDriver.h"
#include "ReaderEmulator.h"
#include "RecordedErrors.h"
#include "ScanWatchdog.h"
#include "SerialPort.h"

namespace mainwin_test {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// A deliverable's configuration as the program serves it: the shipped key text filled in.
inline TPackageConfig Shipped(const TPackageConfig& Build) {
    ScopedConfigEnv env(BRINDLE_SHIPPED_CONFIG);
    return WithCipherKeyText(Build);
}

inline TPackageConfig Build14_15() { return Shipped(PackageConfig_brindle_14_15()); }

// The job's messages.
inline constexpr char kNotNew[] = "扇区密码校验失败，该卡不是新卡。";
inline constexpr char kDone[] = "该卡已初始化。";
inline constexpr char kFailed[] = "初始化包号失败。";
inline constexpr char kNoCard[] = "请放置IC卡";
inline constexpr char kNoSerial[] = "读卡序列号失败。";

// A watcher that notes when it is freed, and whether the link was still there then.
class LoggedWatcher : public TAutoFindCardThrd {
public:
    LoggedWatcher(TCommClass& Comm, platform::GuiThread& Gui, std::function<void()> OnFree)
        : TAutoFindCardThrd(Comm, Gui), onFree_(std::move(OnFree)) {}
    ~LoggedWatcher() override { onFree_(); }

private:
    std::function<void()> onFree_;
};

// The main window with its state opened up and the order of its shutdown logged.
class MainWindow : public TMainForm {
public:
    MainWindow(const TPackageConfig& Config, std::shared_ptr<Log> ShutdownLog)
        : TMainForm(Config), log_(std::move(ShutdownLog)) {}

    TCommClass& Comm() { return *FComm; }
    TAutoFindCardThrd* Watcher() const { return FAutoFind.get(); }
    int watchersCreated = 0;

    void FormDestroy(QObject* Sender) override {
        log_->push_back("destroy");
        TMainForm::FormDestroy(Sender);
        log_->push_back(FComm ? "link kept" : "link freed");
    }

protected:
    std::unique_ptr<TAutoFindCardThrd> CreateCardWatcher() override {
        ++watchersCreated;
        return std::make_unique<LoggedWatcher>(*FComm, GuiCall(), [this] {
            log_->push_back(FComm ? "watcher freed, link alive" : "watcher freed, link gone");
        });
    }

private:
    std::shared_ptr<Log> log_;
};

// The package keys of a configuration, by sector. Secrets: compared, never printed.
class PackageKeys {
public:
    explicit PackageKeys(const TPackageConfig& Config) : keys_(DecipherPackageKeys(Config)) {}

    const CardKey& Of(int sector) const { return keys_.at(sector); }
    bool Has(int sector) const { return keys_.count(sector) != 0; }
    // The sectors whose key the configuration gives, in ascending order.
    std::vector<int> Sectors() const {
        std::vector<int> out;
        for (const auto& [sector, key] : keys_) out.push_back(sector);
        return out;
    }

    // "factory", "key14" for sector 14's package key, or "foreign".
    std::string NameOf(const std::uint8_t* key) const {
        if (std::memcmp(key, kFactoryKey.data(), 6) == 0) return "factory";
        for (const auto& [sector, k] : keys_)
            if (std::memcmp(key, k.data(), 6) == 0) return "key" + std::to_string(sector);
        return "foreign";
    }

    // What the job writes for a package: key A the package key, access bits FF 07 80, the
    // general-purpose byte 69, key B six 00 bytes.
    SectorTrailer Prepared(int sector) const {
        SectorTrailer t;
        t.keyA = Of(sector);
        t.accessBits = {0xFF, 0x07, 0x80};
        t.generalPurpose = 0x69;
        t.keyB = {};
        return t;
    }

    // "transport", "prepared" (as the job writes it with the sector's own key) or "other".
    std::string TrailerName(int sector, const SectorTrailer& t) const {
        if (t == SectorTrailer::Transport()) return "transport";
        if (Has(sector) && t == Prepared(sector)) return "prepared";
        return "other";
    }

    // A request as the job's command: "AuthSector 14 factory", "WriteSectorKey 15 key15", ...
    std::string Describe(const TByteString& p) const {
        if (p.size() == 2 && p[0] == 0x01) return "CheckReader";
        if (p == TByteString{0x30, 0x01}) return "CardPresent";
        if (p == TByteString{0x31, 0x00}) return "ReadCardSerial";
        if (p.size() == 8 && p[0] == 0x32 && p[1] % 4 == 0)
            return "AuthSector " + std::to_string(p[1] / 4) + " " + NameOf(&p[2]);
        if (p.size() == 18 && p[0] == 0x34 && p[1] % 4 == 3) {
            const bool rest = p[8] == 0xFF && p[9] == 0x07 && p[10] == 0x80 && p[11] == 0x69 &&
                              std::all_of(p.begin() + 12, p.end(), [](auto b) { return b == 0; });
            return "WriteSectorKey " + std::to_string(p[1] / 4) + " " + NameOf(&p[2]) +
                   (rest ? "" : " (odd trailer)");
        }
        if (p.size() == 2 && p[0] == 0x38) return "SendCtrl0" + std::to_string(p[1]);
        return "other request";
    }

    Log Describe(const std::vector<TByteString>& payloads) const {
        Log out;
        for (const auto& p : payloads) out.push_back(Describe(p));
        return out;
    }

private:
    std::map<int, CardKey> keys_;
};

inline EmulatedCard PreparedCard(const PackageKeys& keys, const std::vector<int>& sectors,
                                 TCardSerial serial = 0x1A2B3C4D) {
    EmulatedCard card(serial);
    for (int s : sectors) card.SetTrailer(s, keys.Prepared(s));
    return card;
}

// A window of the given configuration on a reader emulator that answers as com1 (the other
// port names lead nowhere); messages are answered with Enter and recorded, and so are the
// texts of exceptions that escape a handler.
class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (form) form->Free();
        platform::SetPortNameOverrides({});
        EXPECT_TRUE(errors.Empty()) << errors.First();
    }

    // Creates and shows the window; the emulator answers as com1 unless told otherwise.
    void Create(const TPackageConfig& Config, bool ReaderOnCom1 = true) {
        config = Config;
        keys.emplace(Config);
        if (ReaderOnCom1) {
            PointCom1At(reader);
        } else {
            platform::SetPortNameOverrides(PortNames());
        }
        form = platform::CreateForm<MainWindow>(Config, shutdown);
        form->show();
    }

    // From now on com1 leads to this reader, and no other name to any port.
    static void PointCom1At(const ReaderEmulator& r) {
        platform::SetPortNameOverrides(PortNames({{1, r.SlavePath()}}));
    }

    // "打开串口" with the reader on com1: the scan finds it at once (a scan that finds nothing
    // is stopped by the watchdog). The record starts afresh.
    void OpenPort() {
        const bool stopped = ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening);
        ASSERT_TRUE(form->Comm().HandleOpen()) << (stopped ? "the scan found no reader" : "");
        reader.ClearRecord();
    }

    // Serves the window until Done holds or the time is up.
    template <class Done>
    static bool Await(Done done, std::chrono::milliseconds timeout = 5000ms) {
        return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
    }

    // Serves the window until the watcher has had an answer from r, which is empty and was
    // so when it held `pollsBefore` card polls. A card laid then counts as newly laid, even
    // one with the serial of the last. The emulator records a request before it makes the
    // answer, so a poll that shows in the record may still find a card laid at once; the
    // poll after it is sent only once that answer is in.
    static bool AwaitEmptyReaderSeen(const ReaderEmulator& r, std::size_t pollsBefore) {
        const TByteString poll{0x30, 0x01};
        return Await([&] { return CountOf(r.Payloads(), poll) >= pollsBefore + 2; });
    }

    Log Requests() const { return keys->Describe(reader.Payloads()); }
    Log Messages() const {
        Log out;
        for (const ShownDialog& d : dialogs.Shown()) out.push_back(d.text.toStdString());
        return out;
    }

    ReaderEmulator reader;
    ModalDriver dialogs;
    TPackageConfig config;
    std::optional<PackageKeys> keys;
    std::shared_ptr<Log> shutdown = std::make_shared<Log>();
    QPointer<MainWindow> form;
    RecordedErrors errors;
};

}  // namespace mainwin_test
