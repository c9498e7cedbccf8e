// The main window against the emulated reader: its controls and caption, the start and stop of
// automatic preparation with the one watcher, the close of the port while running, the order
// of the shutdown, and cards laid on the reader while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowFixture.h"

namespace mainwin_test {
namespace {

const TByteString kPoll{0x30, 0x01};
const TByteString kCloseSignal{0x38, 0x00};

// A program's caption names its packages as its name does: brindle-5-6 is "...(5,6号包)".
std::string TitleOf(const char* program) {
    std::string packages = std::string(program).substr(std::strlen("brindle-"));
    std::replace(packages.begin(), packages.end(), '-', ',');
    return "发卡格式机(" + packages + "号包)";
}

class Caption : public MainWindowTest, public ::testing::WithParamInterface<DeliverableBuild> {};

// The caption is set while the window is created, so the design caption is never shown.
TEST_P(Caption, IsTheDeliverablesTitleFromTheStart) {
    const TPackageConfig config = Shipped(GetParam().config());
    const QPointer<MainWindow> window = platform::CreateForm<MainWindow>(config, shutdown);
    EXPECT_EQ(window->windowTitle().toStdString(), TitleOf(GetParam().program));
    window->Free();
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Caption, ::testing::ValuesIn(kDeliverableBuilds),
                         [](const auto& info) { return TestNameOf(info.param.program); });

TEST_F(MainWindowTest, HasItsControlsAndOnlyOpenEnabledAfterStart) {
    Create(Build14_15());
    EXPECT_EQ(form->OuterSize(), QSize(436, 243));
    EXPECT_EQ(form->btnStopOpening->pos(), QPoint(149, 17));
    EXPECT_EQ(form->btnStopComm->pos(), QPoint(285, 17));

    struct Button {
        platform::TButton* button;
        const char* caption;
        QRect geometry;
        bool visible;
    };
    for (const Button& b : {Button{form->btnStartInit, "开始初始化", {294, 132, 103, 48}, true},
                            Button{form->btnInitCard, "初始化包号", {306, 132, 103, 48}, false}}) {
        EXPECT_EQ(b.button->text().toStdString(), b.caption);
        EXPECT_EQ(b.button->geometry(), b.geometry) << b.caption;
        EXPECT_EQ(b.button->isVisible(), b.visible) << b.caption;
        const QFont font = b.button->font();
        EXPECT_EQ(font.family().toStdString(), "宋体") << b.caption;
        EXPECT_EQ(font.pixelSize(), 16) << b.caption;
        EXPECT_TRUE(font.bold()) << b.caption;
    }
    EXPECT_EQ(form->btnStartInit->Tag, 0);

    EXPECT_TRUE(form->btnOpenComm->isEnabled());
    EXPECT_FALSE(form->btnStopOpening->isEnabled());
    EXPECT_FALSE(form->btnStopComm->isEnabled());
    EXPECT_FALSE(form->btnStartInit->isEnabled());
    EXPECT_FALSE(form->btnInitCard->isEnabled());
}

TEST_F(MainWindowTest, ScanStoppedWithoutAReaderLeavesStartDisabled) {
    Create(Build14_15(), /*ReaderOnCom1=*/false);
    QMetaObject::invokeMethod(form->btnStopOpening, "click", Qt::QueuedConnection);
    EXPECT_FALSE(ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening))
        << "the stop button did not end the scan";
    EXPECT_EQ(form->lblComStatTips->Caption().toStdString(), "用户停止打开");
    EXPECT_FALSE(form->btnStartInit->isEnabled());
    EXPECT_FALSE(form->btnInitCard->isEnabled());
    EXPECT_TRUE(form->btnOpenComm->isEnabled());
}

// What the operator finds: the four buttons' enabled states, and the link's attempts per
// command.
struct WindowState {
    bool open, stopOpening, stopComm, startInit;
    int attempts;
    bool operator==(const WindowState&) const = default;
};

void PrintTo(const WindowState& s, std::ostream* os) {
    *os << "open " << s.open << ", stop opening " << s.stopOpening << ", close " << s.stopComm
        << ", start " << s.startInit << ", " << s.attempts << " attempt(s)";
}

WindowState StateOf(MainWindow& form) {
    return {form.btnOpenComm->isEnabled(), form.btnStopOpening->isEnabled(),
            form.btnStopComm->isEnabled(), form.btnStartInit->isEnabled(),
            form.Comm().FRetryCount.load()};
}

struct ScanStart {
    const char* name;
    bool portClosedWhileRunning;  // false: the window as it first shows
};

void PrintTo(const ScanStart& c, std::ostream* os) { *os << c.name; }

class ScanningWindow : public MainWindowTest, public ::testing::WithParamInterface<ScanStart> {};

// Looked at from inside the scan: as each port is tried, and when the scan serves the window
// between two ports, which is when the operator can press anything.
TEST_P(ScanningWindow, OffersOnlyTheStopAndTriesEachCommandOnce) {
    Create(Build14_15());
    if (GetParam().portClosedWhileRunning) {
        OpenPort();
        form->btnStartInit->click();
        form->btnStopComm->click();
        ASSERT_EQ(form->btnStartInit->Tag, 0);
    }
    // Nothing on com1, so the scan serves the window once before it finds the reader on com2.
    platform::SetPortNameOverrides(PortNames({{2, reader.SlavePath()}}));

    std::vector<std::pair<std::string, WindowState>> seen;
    const auto look = [&](const std::string& when) { seen.emplace_back(when, StateOf(*form)); };
    QObject watching;  // goes before seen does, and takes the connection with it
    QObject::connect(form->lblComStatTips, &platform::TLabel::CaptionChanged, &watching,
                     [&](const QString& text) {
                         const std::string caption = text.toStdString(), opening = "正在打开";
                         if (caption.rfind(opening, 0) != 0) return;
                         const std::string port = caption.substr(opening.size());
                         if (port == "com1...")
                             QMetaObject::invokeMethod(
                                 &watching, [&] { look("served"); }, Qt::QueuedConnection);
                         look("trying " + port);
                     });
    ASSERT_FALSE(ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening)) << "no reader found";

    const WindowState scanning{false, true, false, false, 1};
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<std::string, WindowState>>{
            {"trying com1...", scanning}, {"served", scanning}, {"trying com2...", scanning}}));
    EXPECT_EQ(StateOf(*form), (WindowState{false, false, true, true, 3}));
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanningWindow,
                         ::testing::Values(ScanStart{"AfterStart", false},
                                           ScanStart{"AfterClosingThePortWhileRunning", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, OneWatcherServesEveryStartAndOutlivesACloseOfThePort) {
    Create(Build14_15());
    OpenPort();
    EXPECT_TRUE(form->btnStartInit->isEnabled());
    EXPECT_TRUE(form->btnInitCard->isEnabled());
    EXPECT_EQ(form->Watcher(), nullptr);

    form->btnStartInit->click();
    TAutoFindCardThrd* const watcher = form->Watcher();
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(form->btnStartInit->text().toStdString(), "停止初始化");
    EXPECT_EQ(form->btnStartInit->Tag, 1);
    EXPECT_TRUE(Await([&] { return CountOf(reader.Payloads(), kPoll) > 0; })) << "polling";

    form->btnStartInit->click();
    EXPECT_EQ(form->btnStartInit->text().toStdString(), "开始初始化");
    EXPECT_EQ(form->btnStartInit->Tag, 0);
    reader.ClearRecord();
    QTest::qWait(250);
    EXPECT_EQ(CountOf(reader.Payloads(), kPoll), 0u) << "no polls once stopped";

    form->btnStartInit->click();
    EXPECT_EQ(form->Watcher(), watcher);
    EXPECT_EQ(form->btnStartInit->Tag, 1);

    // Closed and found again: the same watcher polls again.
    form->btnStopComm->click();
    OpenPort();
    form->btnStartInit->click();
    EXPECT_TRUE(Await([&] { return CountOf(reader.Payloads(), kPoll) > 0; })) << "polling";
    EXPECT_EQ(form->Watcher(), watcher);
    EXPECT_EQ(form->watchersCreated, 1);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MainWindowTest, ClosingThePortWhileRunningStopsPollingFirst) {
    Create(Build14_15());
    OpenPort();
    form->btnStartInit->click();
    ASSERT_TRUE(Await([&] { return CountOf(reader.Payloads(), kPoll) > 0; }));

    // What the window looks like at the moment the port has been closed.
    struct Seen {
        int tag;
        std::string caption;
        bool startEnabled, linkOpen;
    };
    std::optional<Seen> seen;
    QObject::connect(
        form->lblComStatTips, &platform::TLabel::CaptionChanged, [&](const QString& text) {
            if (text == QStringLiteral("串口已关闭"))
                seen = Seen{form->btnStartInit->Tag, form->btnStartInit->text().toStdString(),
                            form->btnStartInit->isEnabled(), form->Comm().HandleOpen()};
        });
    form->btnStopComm->click();

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->tag, 0);
    EXPECT_EQ(seen->caption, "开始初始化");
    EXPECT_FALSE(seen->startEnabled);
    EXPECT_FALSE(seen->linkOpen);
    QTest::qWait(250);
    const auto requests = reader.Payloads();
    ASSERT_FALSE(requests.empty());
    // Compared by name: a request's bytes may hold a key, and are never printed.
    EXPECT_EQ(keys->Describe(requests.back()), "SendCtrl00") << "nothing polled after the close";
    EXPECT_TRUE(form->btnOpenComm->isEnabled());
}

struct ShutdownCase {
    const char* name;
    bool started;
    Log order;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class Shutdown : public MainWindowTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(Shutdown, ClosingTheWindowClosesThePortThenFreesWatcherBeforeLink) {
    Create(Build14_15());
    OpenPort();
    if (GetParam().started) {
        form->btnStartInit->click();
        ASSERT_TRUE(Await([&] { return CountOf(reader.Payloads(), kPoll) > 0; }));
    }
    form->close();
    ASSERT_TRUE(Await([&] { return form.isNull(); })) << "the window is freed";
    EXPECT_EQ(*shutdown, GetParam().order);
    const auto requests = reader.Payloads();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(keys->Describe(requests.back()), "SendCtrl00");
    EXPECT_EQ(CountOf(requests, kCloseSignal), 1u) << "the port was closed once, before the free";
}

INSTANTIATE_TEST_SUITE_P(
    Window, Shutdown,
    ::testing::Values(
        ShutdownCase{"WhileRunning", true, {"destroy", "watcher freed, link alive", "link freed"}},
        ShutdownCase{"NeverStarted", false, {"destroy", "link freed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing but "开始初始化": the card laid is prepared once, and again only once it was lifted
// and laid again (then it is found prepared already).
TEST_F(MainWindowTest, LaidCardIsPreparedOnceWhileItStaysOnTheReader) {
    Create(Build14_15());
    OpenPort();
    reader.LayCard(EmulatedCard(0x1A2B3C4D));
    form->btnStartInit->click();

    const TByteString done{0x38, 0x03};
    ASSERT_TRUE(Await([&] { return CountOf(reader.Payloads(), done) == 1; }));
    EXPECT_EQ(keys->TrailerName(14, reader.TrailerOf(14)), "prepared");
    EXPECT_EQ(keys->TrailerName(15, reader.TrailerOf(15)), "prepared");

    // Several more polls with the card still there.
    const std::size_t pollsThen = CountOf(reader.Payloads(), kPoll);
    ASSERT_TRUE(Await([&] { return CountOf(reader.Payloads(), kPoll) >= pollsThen + 3; }));
    const auto requests = reader.Payloads();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const TByteString& p) { return p[0] == 0x32 || p[0] == 0x34; }),
              4)
        << "one job only: two authentications, two writes";
    EXPECT_TRUE(Messages().empty());

    const EmulatedCard card = *reader.LiftCard();
    ASSERT_TRUE(AwaitEmptyReaderSeen(reader, CountOf(reader.Payloads(), kPoll)));
    reader.LayCard(card);
    ASSERT_TRUE(Await([&] { return !Messages().empty(); }));
    EXPECT_EQ(Messages(), Log{kDone});
}

// The watcher reports the card, and it is gone when the job's first request arrives.
TEST_F(MainWindowTest, CardLiftedBetweenReportAndJob) {
    Create(Build14_15());
    OpenPort();
    reader.LiftCardOn(0x32);
    reader.LayCard(EmulatedCard(0x1A2B3C4D));
    form->btnStartInit->click();

    ASSERT_TRUE(Await([&] { return !Messages().empty(); }));
    EXPECT_EQ(Messages(), Log{kNoCard});
    Log requests = Requests();
    const auto report = std::find(requests.begin(), requests.end(), "ReadCardSerial");
    ASSERT_NE(report, requests.end());
    EXPECT_EQ(Log(report + 1, std::min(report + 3, requests.end())),
              (Log{"AuthSector 14 factory", "CardPresent"}));
    EXPECT_EQ(keys->TrailerName(14, reader.LastLiftedCard()->Trailer(14)), "transport");
}

}  // namespace
}  // namespace mainwin_test
