// The form layer: two-phase creation, handlers bound once and dispatched to the most derived
// class, close actions, and close or free requests that arrive while a handler still runs.
#include "Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HandlerGuard.h"
#include "RecordedErrors.h"
#include "SkipPolicy.h"

namespace {

using platform::TCloseAction;
using Log = std::vector<std::string>;

// A two-class line like the program's: the base binds its events and one button once; the
// derived class adds a control and overrides two handlers.
class BaseForm : public platform::TForm {
public:
    // The base constructor creates both buttons and binds every handler through member pointers
    // before DerivedForm's constructor body has run. The log in the create test shows that
    // OnCreate still reaches DerivedForm's override only after construction has finished.
    explicit BaseForm(std::shared_ptr<Log> log) : log_(std::move(log)) {
        button = new platform::TButton(this);
        other = new platform::TButton(this);
        BindClick(button, &BaseForm::buttonClick);
        BindClick(other, &BaseForm::otherClick);
        OnCreate = Bind(&BaseForm::FormCreate);
        OnShow = Bind(&BaseForm::FormShow);
        OnClose = Bind(&BaseForm::FormClose);
        OnDestroy = Bind(&BaseForm::FormDestroy);
    }

    virtual void FormCreate(QObject*) { log_->push_back("base create"); }
    virtual void FormShow(QObject*) { log_->push_back("show"); }
    // "close" is logged before the possible throw, so a failed close still leaves "close" as the
    // last entry. Action is assigned only when nothing throws, so the closeAction chosen by a test
    // never reaches the form layer on the failing path.
    virtual void FormClose(QObject*, TCloseAction& Action) {
        log_->push_back("close");
        if (closeThrows) throw std::runtime_error("close failed");
        Action = closeAction;
    }
    virtual void FormDestroy(QObject*) { log_->push_back("destroy"); }
    // clickBody lets a test run code in the middle of a click handler, such as throwing or posting
    // a close or free. It is empty by default, so the click only logs.
    virtual void buttonClick(QObject*) {
        log_->push_back("base click");
        if (clickBody) clickBody();
    }
    virtual void otherClick(QObject*) { log_->push_back("other click"); }

    platform::TButton* button;
    platform::TButton* other;
    // With the default caHide, a close that a test does not configure hides the form but keeps it
    // alive.
    TCloseAction closeAction = platform::caHide;
    bool closeThrows = false;
    std::function<void()> clickBody;

protected:
    std::shared_ptr<Log> log_;
};

// extra is assigned only in this constructor body. The create handler therefore logs "a control
// missing" if it runs before the derived object is complete.
class DerivedForm : public BaseForm {
public:
    explicit DerivedForm(std::shared_ptr<Log> log) : BaseForm(std::move(log)) {
        extra = new platform::TButton(this);
    }
    // Logs its own entry first and then calls the base, so the expected order is the derived entry
    // followed by "base create".
    void FormCreate(QObject* Sender) override {
        log_->push_back(extra != nullptr ? "derived create, all controls there"
                                         : "derived create, a control missing");
        BaseForm::FormCreate(Sender);
    }
    // The click log therefore reads "derived click" and then "base click", because the override
    // calls the base explicitly.
    void buttonClick(QObject* Sender) override {
        log_->push_back("derived click");
        BaseForm::buttonClick(Sender);
    }

    platform::TButton* extra = nullptr;
};

class FormLayer : public ::testing::Test {
protected:
    // form is a QPointer, so it becomes null once a test has destroyed the form (through caFree or
    // Free). Only a form that survives the test is freed here.
    void TearDown() override {
        if (form) form->Free();
    }
    // Goes through platform::CreateForm rather than a bare new. That is the path the create test
    // relies on to run OnCreate after the full constructor.
    DerivedForm* Create() {
        form = platform::CreateForm<DerivedForm>(log);
        return form;
    }
    // Queues a close request, as the window system would deliver it.
    void PostClose() { QMetaObject::invokeMethod(form.data(), "close", Qt::QueuedConnection); }

    // The form keeps its own reference to the log. Entries written while it is destroyed, such as
    // "destroy", therefore stay readable after the form is gone.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // Collects the error texts the layer shows. This lets a test tell an exception that was
    // displayed apart from one passed to the caller.
    RecordedErrors shown;
    QPointer<DerivedForm> form;
};

// No show() is called, so the log must hold exactly the two create entries. Show events come only
// later.
TEST_F(FormLayer, CreationRunsTheMostDerivedCreateHandlerOnceWithEveryControlInPlace) {
    Create();
    EXPECT_EQ(*log, (Log{"derived create, all controls there", "base create"}));
}

// The log is cleared after show so that only the entries from the click remain.
TEST_F(FormLayer, AnOverriddenHandlerTakesTheClickAndRunsTheBaseAsItsInheritedStepOnly) {
    Create()->show();
    log->clear();
    QTest::mouseClick(form->button, Qt::LeftButton);
    EXPECT_EQ(*log, (Log{"derived click", "base click"}));
}

// show, hide, show again: the count of 2 means every show raises the event, not only the first
// one.
TEST_F(FormLayer, EveryShowRaisesTheShowEvent) {
    Create();
    form->show();
    form->hide();
    form->show();
    EXPECT_EQ(std::count(log->begin(), log->end(), "show"), 2);
}

struct ClickCase {
    const char* name;
    bool enabled;
    bool fromCode;
    // runs is the expected outcome: whether the handler added any entry to the log.
    bool runs;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ButtonClick : public FormLayer, public ::testing::WithParamInterface<ClickCase> {};

// The log is cleared after show, so a non-empty log means the handler ran. For example,
// CodeDisabled calls Click() on a disabled button and still expects an entry.
TEST_P(ButtonClick, RunsTheHandlerFromCodeWhateverTheStateAndFromTheMouseOnlyWhenEnabled) {
    const ClickCase& c = GetParam();
    Create()->show();
    log->clear();
    form->button->setEnabled(c.enabled);
    if (c.fromCode) {
        form->button->Click();
    } else {
        QTest::mouseClick(form->button, Qt::LeftButton);
    }
    EXPECT_EQ(!log->empty(), c.runs);
}

// Of the four combinations, only MouseDisabled expects the handler not to run.
INSTANTIATE_TEST_SUITE_P(States, ButtonClick,
                         ::testing::Values(ClickCase{"MouseEnabled", true, false, true},
                                           ClickCase{"MouseDisabled", false, false, false},
                                           ClickCase{"CodeEnabled", true, true, true},
                                           ClickCase{"CodeDisabled", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormLayer, AnExceptionFromAClickIsShownAndTheFormStaysOpen) {
    Create()->show();
    form->clickBody = [] { throw std::runtime_error("click failed"); };
    QTest::mouseClick(form->button, Qt::LeftButton);
    EXPECT_EQ(shown.Texts(), (std::vector<std::string>{"click failed"}));
    EXPECT_TRUE(form->isVisible());
}

// Click() from code propagates the exception and shows nothing. HandlerRunning being false
// afterwards means the running state is cleared even when the handler throws.
TEST_F(FormLayer, AClickFromCodeLetsTheHandlersExceptionPassToTheCaller) {
    Create();
    form->clickBody = [] { throw std::runtime_error("click failed"); };
    EXPECT_THROW(form->button->Click(), std::runtime_error);
    EXPECT_TRUE(shown.Empty());
    EXPECT_FALSE(form->HandlerRunning());
}

struct CloseCase {
    const char* name;
    TCloseAction action;
    bool throws;
    bool visible;    // after the close request
    bool destroyed;  // once pending messages have been handled
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseAction : public FormLayer, public ::testing::WithParamInterface<CloseCase> {};

// close() runs FormClose at once, and visibility is checked straight away. Destruction is checked
// only after processEvents. For example, AFailedCloseLeavesItOpen uses caFree, but FormClose
// throws before assigning Action, so the form stays visible and alive and one error is shown.
TEST_P(CloseAction, DecidesWhatTheCloseRequestDoes) {
    const CloseCase& c = GetParam();
    Create()->show();
    form->closeAction = c.action;
    form->closeThrows = c.throws;
    form->close();
    EXPECT_EQ(form->isVisible(), c.visible);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.isNull(), c.destroyed);
    EXPECT_EQ(log->back(), c.destroyed ? "destroy" : "close");
    EXPECT_EQ(shown.Texts().size(), c.throws ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CloseAction,
    ::testing::Values(CloseCase{"FreeDestroysTheForm", platform::caFree, false, false, true},
                      CloseCase{"HideKeepsIt", platform::caHide, false, false, false},
                      CloseCase{"NoneLeavesItOpen", platform::caNone, false, true, false},
                      CloseCase{"AFailedCloseLeavesItOpen", platform::caFree, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler posts a close and serves it while still running. The form stays visible and its
// other button still works. After the click returns, the form is hidden, and it is destroyed at
// the next round of events.
TEST_F(FormLayer, ACloseRequestDuringAHandlerWaitsUntilTheHandlerHasReturned) {
    Create()->show();
    log->clear();
    form->closeAction = platform::caFree;
    bool visibleInside = false;
    bool usableInside = false;
    form->clickBody = [&] {
        PostClose();
        // The queued close is delivered now: FormClose runs, since "close" precedes "other click"
        // in the log. Hiding and freeing are held back.
        platform::ProcessMessages();
        visibleInside = !form.isNull() && form->isVisible();
        // Still usable: another button's click is served while the handler runs.
        QMetaObject::invokeMethod(form->other, "click", Qt::QueuedConnection);
        platform::ProcessMessages();
        usableInside = log->back() == "other click";
        // A further round of messages still must not apply the held close.
        platform::ProcessMessages();
        log->push_back("handler returns");
    };
    QTest::mouseClick(form->button, Qt::LeftButton);
    EXPECT_TRUE(visibleInside);
    EXPECT_TRUE(usableInside);
    ASSERT_FALSE(form.isNull());
    // After mouseClick returns, the held close has hidden the form. Deletion still waits for the
    // next event processing.
    EXPECT_FALSE(form->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(*log, (Log{"derived click", "base click", "close", "other click", "handler returns",
                         "destroy"}));
}

// Free is called from inside a handler that was run by Click() from code. The form survives
// ProcessMessages, and FormDestroy has not run, because the last entry is still "base click". It
// goes away only after the handler returns and events are processed.
TEST_F(FormLayer, AFreeDuringAHandlerWaitsUntilTheHandlerHasReturned) {
    Create()->show();
    bool aliveInside = false;
    form->clickBody = [&] {
        form->Free();
        platform::ProcessMessages();
        aliveInside = !form.isNull() && log->back() == "base click";
    };
    form->button->Click();
    EXPECT_TRUE(aliveInside);
    ASSERT_FALSE(form.isNull());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(log->back(), "destroy");
}

// Qt's override cursor stacks, so two sets of crHourGlass would normally need two restores. Here a
// single crDefault must clear the override entirely.
TEST(ScreenCursor, IsOneValueNotAStack) {
    platform::SetScreenCursor(platform::crHourGlass);
    platform::SetScreenCursor(platform::crHourGlass);
    EXPECT_EQ(platform::ScreenCursor(), platform::crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    platform::SetScreenCursor(platform::crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
}

// Looks for either candidate family. If neither is installed, the test fails when SkipIsFailure
// says so and skips otherwise. A form is created before checking that the design face resolves to
// one of the installed candidates.
TEST_F(FormLayer, TheDesignFaceIsMappedToAnInstalledChineseFont) {
    const QStringList installed = QFontDatabase::families();
    QStringList candidates;
    for (const char* family : {"AR PL UMing CN", "WenQuanYi Micro Hei"}) {
        if (installed.contains(family)) candidates << family;
    }
    if (candidates.isEmpty()) {
        if (SkipIsFailure()) FAIL() << "no Chinese font installed, and BRINDLE_NO_SKIP=1";
        GTEST_SKIP() << "no Chinese font installed";
    }
    Create();
    EXPECT_TRUE(candidates.contains(QFontInfo(QFont(QStringLiteral("宋体"))).family()))
        << QFontInfo(QFont(QStringLiteral("宋体"))).family().toStdString();
}

}  // namespace
