// The base form: its hooks, the process-wide formats it sets, its look, and that closing it
// destroys it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "BasicFrm.h"
#include "HandlerGuard.h"
#include "RecordedErrors.h"

namespace {

// Counts the hooks and notes what the base hook had done when the override took over.
class HookedForm : public TBasicForm {
public:
    // inits counts InitForm runs and shows counts PrepareShow runs.
    int inits = 0;
    int shows = 0;
    // Read straight after the base InitForm returns, so it shows whether the base hook had already
    // set the formats.
    std::string timeFormatSeenByOverride;

protected:
    void InitForm() override {
        TBasicForm::InitForm();
        ++inits;
        timeFormatSeenByOverride = platform::FormatSettings().LongTimeFormat;
    }
    void PrepareShow() override {
        TBasicForm::PrepareShow();
        ++shows;
    }
};

class BasicForm : public ::testing::Test {
protected:
    void SetUp() override {
        // The formats are reset before each form is created, so a test sees what creating the form
        // sets.
        platform::SetFormatSettings({});
        form = platform::CreateForm<HookedForm>();
    }
    void TearDown() override {
        if (form) form->Free();
        EXPECT_TRUE(shown.Empty()) << shown.First();
    }

    RecordedErrors shown;
    QPointer<HookedForm> form;
};

TEST_F(BasicForm, CreateHookRunsOnceAndShowHookOnEveryShow) {
    form->show();
    form->hide();
    form->show();
    EXPECT_EQ(form->inits, 1);
    EXPECT_EQ(form->shows, 2);
    EXPECT_EQ(form->timeFormatSeenByOverride, "hh:nn:ss");
}

TEST_F(BasicForm, FormatsAreSetForTheProcessAndOutliveTheForm) {
    // Read after the form is freed: the formats stay as the form set them.
    form->Free();
    const platform::TFormatSettings formats = platform::FormatSettings();
    EXPECT_EQ(formats.LongTimeFormat, "hh:nn:ss");
    EXPECT_EQ(formats.LongDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(formats.DateSeparator, "-");
    EXPECT_EQ(formats.TimeSeparator, ":");
}

TEST_F(BasicForm, HasTheDesignLook) {
    form->show();
    EXPECT_EQ(form->windowTitle(), QString("BasicForm"));
    EXPECT_EQ(form->OuterSize(), QSize(441, 321));
    EXPECT_EQ(form->font().family(), QString("宋体"));
    // Points, not pixels, so the height follows the screen's resolution.
    EXPECT_EQ(form->font().pointSize(), 9);
    EXPECT_FALSE(form->font().bold());
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    // The outer frame's centre, since OuterSize includes the window frame.
    const QPoint centre =
        form->pos() + QPoint(form->OuterSize().width(), form->OuterSize().height()) / 2;
    // A 2-pixel margin allows for halving odd sizes when centring.
    EXPECT_LE((centre - desktop.center()).manhattanLength(), 2);
}

TEST_F(BasicForm, ClosingDestroysTheForm) {
    form->show();
    form->close();
    // The close only schedules the deletion; processing events runs it, which nulls the QPointer.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isNull());
}

}  // namespace
