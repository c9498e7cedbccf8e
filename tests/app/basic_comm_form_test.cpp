// The serial-port form against reader emulators on ptys: the port scan, its stop, the close of
// the port, and closing the window during a scan or with a port open.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "BasicCommFrm.h"
#include "HandlerGuard.h"
#include "ReaderEmulator.h"
#include "RecordedErrors.h"
#include "ScanWatchdog.h"
#include "SerialPort.h"

namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// The two-byte request the form sends to a port before closing it; tests compare a reader's last
// recorded request with it, whether the close came from the button, the window or the scan moving
// past a silent port.
const TByteString kCloseSignal{0x38, 0x00};

// Enabled states of the open, stop-opening and close buttons.
struct Buttons {
    // Same order as the braces in ButtonStates and in the expected values: the open, stop-opening
    // and close buttons.
    bool open, stopOpening, stopComm;
    // Defaulted equality lets EXPECT_EQ compare all three flags at once; the PrintTo below gives a
    // failure readable names.
    bool operator==(const Buttons&) const = default;
};

// Found by gtest through lookup on Buttons' namespace, so a mismatch prints "open 1, stop opening
// 0, close 0" and not raw bytes.
void PrintTo(const Buttons& b, std::ostream* os) {
    *os << "open " << b.open << ", stop opening " << b.stopOpening << ", close " << b.stopComm;
}

// The serial-port form with its state opened up, and a log of the handlers that matter here.
class CommForm : public TBasicCommForm {
public:
    // The log is shared with the fixture so that it outlives the form: FormDestroy writes to it
    // while the form is being freed, and the test reads it afterwards.
    explicit CommForm(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    TCommClass& Comm() { return *FComm; }
    bool CommOpened() const { return FCommOpened; }
    // Sets the stop flag as an earlier stop would have left it, with no scan running, so a test
    // can check that the next scan ignores it.
    void LeaveStopRequest() { FStopOpening = true; }

    // inits counts InitForm runs and shows counts PrepareShow runs; the tests expect one init per
    // form and one show hook per show.
    int inits = 0;
    int shows = 0;

    // Logged only after the base handler returns, that is once the whole scan has ended, so the
    // log shows whether a close came before or after the scan's end.
    void btnOpenCommClick(QObject* Sender) override {
        TBasicCommForm::btnOpenCommClick(Sender);
        log_->push_back("scan returned");
    }
    // Logged before the base close runs, so "close" comes ahead of anything that close sets off.
    void FormClose(QObject* Sender, platform::TCloseAction& Action) override {
        log_->push_back("close");
        TBasicCommForm::FormClose(Sender, Action);
    }
    void FormDestroy(QObject* Sender) override {
        // What the destroy finds: the link still open, or closed before.
        log_->push_back(FComm->HandleOpen() ? "destroy, port open" : "destroy, port closed");
        TBasicCommForm::FormDestroy(Sender);
    }

protected:
    void InitForm() override {
        // The base hook runs first, so the count only goes up once the base set-up has finished.
        TBasicCommForm::InitForm();
        ++inits;
    }
    void PrepareShow() override {
        TBasicCommForm::PrepareShow();
        ++shows;
    }

private:
    std::shared_ptr<Log> log_;
};

class CommFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Held in a QPointer, so a test can see the form freed after a close; TearDown frees it
        // only if it still exists.
        form = platform::CreateForm<CommForm>(log);
        // Every change of the status caption is recorded in order, and onCaption, when set, runs
        // at that moment, so a test can act while a given port is being tried.
        QObject::connect(form->lblComStatTips, &platform::TLabel::CaptionChanged,
                         [this](const QString& caption) {
                             captions.push_back(caption.toStdString());
                             if (onCaption) onCaption(captions.back());
                         });
        form->show();
    }
    void TearDown() override {
        // Port names are reset afterwards so the next test starts without overrides, and an
        // exception that any handler let out fails the test with its first text.
        if (form) form->Free();
        platform::SetPortNameOverrides({});
        EXPECT_TRUE(shown.Empty()) << shown.First();
    }

    // Points com1 .. com15 at ports that do not exist, except those given.
    static void Ports(const std::map<int, std::string>& present) {
        // An empty map leaves no name leading to a port, so a scan never finds a reader and runs
        // until it is stopped.
        platform::SetPortNameOverrides(PortNames(present));
    }

    // Clicks the stop button as the operator would: served when the scan next processes messages.
    void PressStopLater() {
        // Queued, so the click waits until the scan processes messages and does not run inside the
        // caption callback that asked for it.
        QMetaObject::invokeMethod(form->btnStopOpening, "click", Qt::QueuedConnection);
    }

    // The scan, ended by the watchdog if nothing else ends it. Where the test itself stops the
    // scan, the watchdog having to is a failure of its own.
    void Scan() {
        const bool stopped = ScanWithWatchdog(form->btnOpenComm, form->btnStopOpening);
        EXPECT_FALSE(stopped) << "the scan did not end by itself; the watchdog stopped it";
    }

    // Opening(3) is the caption shown while com3 is tried; the expected caption lists are built
    // from it.
    static std::string Opening(int n) { return "正在打开com" + std::to_string(n) + "..."; }

    Buttons ButtonStates() const {
        return {form->btnOpenComm->isEnabled(), form->btnStopOpening->isEnabled(),
                form->btnStopComm->isEnabled()};
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    QPointer<CommForm> form;
    Log captions;
    // Set by a test before it scans; left empty, captions are only recorded.
    std::function<void(const std::string&)> onCaption;
    RecordedErrors shown;
};

TEST_F(CommFormTest, HasTheDesignControlsAndTheirShownStates) {
    EXPECT_EQ(form->inits, 1);
    EXPECT_EQ(form->shows, 1);
    EXPECT_EQ(form->OuterSize(), QSize(435, 389));
    EXPECT_EQ(form->grpCommConfig->geometry(), QRect(11, 8, 405, 105));
    EXPECT_TRUE(form->grpCommConfig->title().isEmpty());

    struct Control {
        QWidget* widget;
        const char* caption;
        QRect geometry;
    };
    const Control controls[] = {
        {form->btnOpenComm, "打开串口", QRect(14, 17, 101, 39)},
        {form->btnStopComm, "关闭串口", QRect(271, 17, 101, 39)},
        {form->btnStopOpening, "停止打开com口", QRect(142, 17, 101, 39)},
    };
    for (const Control& c : controls) {
        EXPECT_EQ(qobject_cast<QPushButton*>(c.widget)->text(), QString(c.caption));
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.caption;
        EXPECT_EQ(c.widget->parentWidget(), form->grpCommConfig) << c.caption;
        // 9 points is the form's font; a button with its own font would fail this.
        EXPECT_EQ(c.widget->font().pointSize(), 9) << c.caption << " follows the form's font";
    }
    EXPECT_EQ(form->btnOpenComm->nextInFocusChain(), form->btnStopComm);
    EXPECT_EQ(form->btnStopComm->nextInFocusChain(), form->btnStopOpening);

    EXPECT_EQ(form->lblComStatTips->Caption(), QString("串口状态提示"));
    EXPECT_EQ(form->lblComStatTips->pos(), QPoint(19, 73));
    const QFont tips = form->lblComStatTips->font();
    EXPECT_EQ(tips.family(), QString("宋体"));
    EXPECT_EQ(tips.pixelSize(), 14) << "the label keeps its own font";
    EXPECT_TRUE(tips.bold());
    EXPECT_EQ(form->lblComStatTips->palette().color(QPalette::WindowText), QColor(0, 0x80, 0));
    // And it is drawn so: the darkest pixel of the label is its text's green.
    const QImage drawn = form->lblComStatTips->grab().toImage();
    QColor darkest = Qt::white;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qGray(drawn.pixel(x, y)) < qGray(darkest.rgb())) darkest = drawn.pixelColor(x, y);
    // For the text's pure green (0, 128, 0) the check is 128 > 2 * 0 + 40; a black or gray pixel,
    // with green close to red and blue, fails it.
    EXPECT_GT(darkest.green(), 2 * std::max(darkest.red(), darkest.blue()) + 40)
        << darkest.name().toStdString();

    EXPECT_EQ(ButtonStates(), (Buttons{true, false, false}));
    EXPECT_FALSE(form->CommOpened());
    // The retry count starts at 3, and each scan test checks that it is 3 again once the scan is
    // over.
    EXPECT_EQ(form->Comm().FRetryCount.load(), 3);
    EXPECT_FALSE(form->Comm().HandleOpen());

    form->hide();
    // The stop button is enabled by hand while the form is hidden; showing again must disable it
    // through PrepareShow, without InitForm running a second time.
    form->btnStopOpening->setEnabled(true);
    form->show();
    EXPECT_EQ(form->shows, 2);
    EXPECT_EQ(form->inits, 1);
    EXPECT_FALSE(form->btnStopOpening->isEnabled());
}

TEST_F(CommFormTest, FindsTheReaderOnCom3AndLeavesItsPortOpen) {
    ReaderEmulator reader;
    Ports({{3, reader.SlavePath()}});
    Scan();
    EXPECT_EQ(captions, (Log{Opening(1), Opening(2), Opening(3), "com3已打开..."}));
    EXPECT_TRUE(form->Comm().HandleOpen());
    EXPECT_TRUE(form->CommOpened());
    EXPECT_EQ(form->Comm().FRetryCount.load(), 3);
    EXPECT_EQ(ButtonStates(), (Buttons{false, false, true}));
    // False within 50 ms means no second request reached the reader after the first.
    EXPECT_FALSE(reader.WaitForRequests(2, 50ms)) << "only the probe was sent";
}

// With no reader anywhere the scan runs until the operator stops it, before the next port.
struct StopCase {
    const char* name;
    // The round of port names during which stop is pressed; a round is counted each time com1's
    // caption appears.
    int pass;  // 1 = first round of names
    int port;  // the attempt during which stop is pressed
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWithoutReader : public CommFormTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWithoutReader, EndsTheEndlessScanBeforeTheNextPort) {
    const StopCase& c = GetParam();
    Ports({});
    int pass = 0;
    // A new round starts at each Opening(1); once the chosen round reaches the chosen port, the
    // stop is queued.
    onCaption = [&](const std::string& caption) {
        if (caption == Opening(1)) ++pass;
        if (pass == c.pass && caption == Opening(c.port)) PressStopLater();
    };
    Scan();
    Log expected;
    // Every earlier round adds all fifteen captions and the last round adds com1 up to the stop
    // port: for AfterWrappingToCom2 that is 15 + 2 = 17 captions, for InTheThirdRound 15 + 15 + 7
    // = 37, then the stop caption.
    for (int p = 1; p <= c.pass; ++p) {
        for (int n = 1; n <= (p == c.pass ? c.port : 15); ++n) expected.push_back(Opening(n));
    }
    expected.push_back("用户停止打开");
    EXPECT_EQ(captions, expected);
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, false}));
    EXPECT_FALSE(form->CommOpened());
    EXPECT_EQ(form->Comm().FRetryCount.load(), 3);
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Scans, StopWithoutReader,
                         ::testing::Values(StopCase{"DuringCom15", 1, 15},
                                           StopCase{"AfterWrappingToCom2", 2, 2},
                                           StopCase{"InTheThirdRound", 3, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommFormTest, AStopRequestLeftFromAnEarlierScanHasNoEffect) {
    ReaderEmulator reader;
    Ports({{1, reader.SlavePath()}});
    form->LeaveStopRequest();
    Scan();
    // The left-over stop flag did not end the scan: com1 was tried and opened.
    EXPECT_EQ(captions, (Log{Opening(1), "com1已打开..."}));
    EXPECT_TRUE(form->CommOpened());
}

TEST_F(CommFormTest, ASilentPortGetsOneProbeAndTheCloseSignalBeforeTheNextName) {
    ReaderEmulator silent;
    silent.StaySilent();
    ReaderEmulator reader;
    Ports({{2, silent.SlavePath()}, {3, reader.SlavePath()}});
    std::vector<TByteString> silentHeardBeforeCom3;
    bool silentPortOpenAtCom3 = true;
    // At the moment com3 is being tried, this records what the silent reader on com2 had received
    // by then and whether the link was still open.
    onCaption = [&](const std::string& caption) {
        if (caption != Opening(3)) return;
        // The result is ignored here; the ASSERT on the size below reports a shortfall.
        silent.WaitForRequests(2, 1s);
        silentHeardBeforeCom3 = silent.Payloads();
        silentPortOpenAtCom3 = form->Comm().HandleOpen();
    };
    Scan();
    ASSERT_EQ(silentHeardBeforeCom3.size(), 2u) << "one attempt each for the probe and the close";
    EXPECT_EQ(silentHeardBeforeCom3[0][0], 0x01);
    EXPECT_EQ(silentHeardBeforeCom3[1], kCloseSignal);
    EXPECT_FALSE(silentPortOpenAtCom3);
    EXPECT_EQ(captions.back(), "com3已打开...");
    EXPECT_EQ(form->Comm().FRetryCount.load(), 3);
}

TEST_F(CommFormTest, AStopDuringASilentProbeTakesEffectAfterThatPortIsClosed) {
    ReaderEmulator silent;
    silent.StaySilent();
    ReaderEmulator reader;
    Ports({{2, silent.SlavePath()}, {3, reader.SlavePath()}});
    onCaption = [&](const std::string& caption) {
        // Stop is queued as com2's silent probe begins; the probe still runs to the end and the
        // port gets its close signal before the stop takes effect.
        if (caption == Opening(2)) PressStopLater();
    };
    Scan();
    EXPECT_EQ(captions, (Log{Opening(1), Opening(2), "用户停止打开"}));
    ASSERT_TRUE(silent.WaitForRequests(2, 1s));
    EXPECT_EQ(silent.Payloads().back(), kCloseSignal);
    EXPECT_FALSE(form->Comm().HandleOpen());
    // com3's reader receives nothing within 50 ms, so no later port was tried after the stop.
    EXPECT_FALSE(reader.WaitForRequests(1, 50ms)) << "com3 was tried after the stop";
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, false}));
}

TEST_F(CommFormTest, ClosingThePortShowsTheHourglassWhileItRuns) {
    ReaderEmulator reader;
    Ports({{3, reader.SlavePath()}});
    Scan();
    ASSERT_TRUE(form->CommOpened());
    reader.ClearRecord();
    platform::TCursor cursorWhileClosing = platform::crDefault;
    // The cursor is sampled when the caption changes, which happens while the close is still
    // running.
    onCaption = [&](const std::string&) { cursorWhileClosing = platform::ScreenCursor(); };
    form->btnStopComm->click();
    EXPECT_EQ(captions.back(), "串口已关闭");
    EXPECT_EQ(cursorWhileClosing, platform::crHourGlass);
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
    // Checks that no override cursor is left on Qt's stack as well as that the screen cursor is
    // back to default.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form->CommOpened());
    EXPECT_FALSE(form->Comm().HandleOpen());
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, false}));
    ASSERT_TRUE(reader.WaitForRequests(1, 1s));
    EXPECT_EQ(reader.Payloads(), (std::vector<TByteString>{kCloseSignal}));
}

TEST_F(CommFormTest, ClosingTheWindowWithAPortOpenClosesThePortFirst) {
    ReaderEmulator reader;
    Ports({{3, reader.SlavePath()}});
    Scan();
    reader.ClearRecord();
    // Cleared after the scan, so only what the close and the destroy log remains.
    log->clear();
    form->close();
    EXPECT_EQ(captions.back(), "串口已关闭");
    // Closing schedules the deletion; processing events carries it out, after which the QPointer
    // is null.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(*log, (Log{"close", "destroy, port closed"}));
    ASSERT_TRUE(reader.WaitForRequests(1, 1s));
    EXPECT_EQ(reader.Payloads(), (std::vector<TByteString>{kCloseSignal}));
}

TEST_F(CommFormTest, ACloseRequestDuringAScanWaitsForTheScansEnd) {
    ReaderEmulator reader;
    Ports({{5, reader.SlavePath()}});
    bool aliveAndShownAtCom4 = false;
    onCaption = [&](const std::string& caption) {
        if (caption == Opening(2)) {
            // Queued at com2, so the close request waits in the queue while the scan keeps
            // running.
            QMetaObject::invokeMethod(form.data(), "close", Qt::QueuedConnection);
        }
        if (caption == Opening(4)) {
            // Only "close" is logged by com4: the form was asked to close but is still alive and
            // visible, with neither the scan's return nor the destroy logged yet.
            aliveAndShownAtCom4 = !form.isNull() && form->isVisible() && log->size() == 1;
        }
    };
    Scan();
    EXPECT_TRUE(aliveAndShownAtCom4);
    EXPECT_EQ(captions.back(), "com5已打开...");
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isNull());
    // The close found no port open; the reader's port went with the link when the form did.
    EXPECT_EQ(*log, (Log{"close", "scan returned", "destroy, port open"}));
    // Two requests: the probe that found the reader, then the close signal.
    ASSERT_TRUE(reader.WaitForRequests(2, 1s));
    EXPECT_EQ(reader.Payloads().back(), kCloseSignal);
}

}  // namespace
