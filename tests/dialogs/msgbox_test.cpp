// The message dialog as built and as shown: caption, icon, label, buttons, keys, the caption
// width cache and the message font.
#include "MsgBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <string>

#include "MessageFont.h"
#include "ModalDriver.h"
#include "QtPrinters.h"

namespace {

const QString kOpenFailed = QStringLiteral("打开串口失败");

// Each test starts with an empty caption width cache and the desktop's message font, and
// leaves both as it found them.
class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CaptionWidthCache is global and survives between dialogs. Zeroing it makes each test
        // measure captions afresh; the saved copy is put back in TearDown.
        savedCache_ = CaptionWidthCache;
        CaptionWidthCache.fill(0);
    }
    void TearDown() override {
        CaptionWidthCache = savedCache_;
        // Clearing the font source returns later tests to the desktop's message font.
        platform::SetMessageFontSource(nullptr);
    }

    static void UseFont(std::optional<QFont> font) {
        // Makes every later build take font, or no font when it is nullopt, as the message font.
        platform::SetMessageFontSource([font] { return font; });
    }

private:
    std::array<std::int32_t, kMsgBoxButtonKinds> savedCache_{};
};

// Dialog units of a built form, derived independently from its font.
struct Units {
    // Margins, spacings, minimum button width, button height and gap between buttons, in pixels.
    int hm, vm, hs, vs, minButton, buttonHeight, buttonSpacing;
};

// Converts the dialog units with the form's own font by the same ratios LayOutMsgBox uses. With an
// average of 7 x 15 this gives 14, 15, 18, 19, 88, 26 and 7.
Units UnitsOf(const QWidget& form) {
    const QPoint avg = MeasureAvgCharSize(QFontMetrics(form.font()));
    return {MulDiv(8, avg.x(), 4),  MulDiv(8, avg.y(), 8),  MulDiv(10, avg.x(), 4),
            MulDiv(10, avg.y(), 8), MulDiv(50, avg.x(), 4), MulDiv(14, avg.y(), 8),
            MulDiv(4, avg.x(), 4)};
}

QList<QPushButton*> ButtonsOf(const QWidget& form) {
    // Only the form's own buttons, in the order the form created them; the order checks below rely
    // on this.
    return form.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
}

QImage ImageOf(const QLabel& label) { return label.pixmap().toImage(); }

QImage StandardIcon(QStyle::StandardPixmap which) {
    // The style's icon at 32 x 32, the size of the Image label, so the images can be compared
    // pixel by pixel.
    return qApp->style()->standardIcon(which).pixmap(32, 32).toImage();
}

QSize ScreenSize() { return QGuiApplication::primaryScreen()->size(); }

// In a fixed-pitch font every letter has the same advance, so the average is that advance cut
// down to whole pixels (at 10 and 12 points rounding would give one pixel more).
TEST(MeasureAvgCharSize, OfAFixedPitchFontIsTheAdvanceOfOneLetter) {
    // The assert stops the test if DejaVu Sans Mono is not installed, since a substituted font
    // might not be fixed-pitch.
    for (int points : {9, 10, 12, 14}) {
        const QFont font(QStringLiteral("DejaVu Sans Mono"), points);
        ASSERT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
        const QFontMetrics fm(font);
        const QPoint avg = MeasureAvgCharSize(fm);
        EXPECT_EQ(avg.x(), static_cast<int>(QFontMetricsF(font).horizontalAdvance(QChar('A'))))
            << points << " pt";
        EXPECT_EQ(avg.y(), fm.height()) << points << " pt";
        EXPECT_GT(avg.x(), 0) << points << " pt";
    }
}

TEST_F(MsgBoxTest, InfoBoxAsBuilt) {
    const auto form = BuildMsgBox(kOpenFailed, mtInformation, {mbOK});
    const Units u = UnitsOf(*form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("提示"));
    // Building alone does not show the dialog.
    EXPECT_FALSE(form->isVisible());

    const auto* image = form->findChild<QLabel*>(QStringLiteral("Image"));
    ASSERT_NE(image, nullptr);
    // The icon sits at the top-left margins, and the label follows it after the horizontal
    // spacing.
    EXPECT_EQ(image->geometry(), QRect(u.hm, u.vm, 32, 32));
    EXPECT_EQ(ImageOf(*image), StandardIcon(QStyle::SP_MessageBoxInformation));

    ASSERT_NE(form->FMessage, nullptr);
    const QLabel& label = *form->FMessage;
    EXPECT_EQ(label.objectName(), QStringLiteral("Message"));
    EXPECT_EQ(label.text(), kOpenFailed);
    EXPECT_TRUE(label.wordWrap());
    EXPECT_EQ(label.pos(), QPoint(u.hm + 32 + u.hs, u.vm));
    // The label is at least as wide as the one-line message, so the message is not wrapped.
    EXPECT_GE(label.width(), label.fontMetrics().horizontalAdvance(kOpenFailed));

    const QList<QPushButton*> buttons = ButtonsOf(*form);
    ASSERT_EQ(buttons.size(), 1);
    QPushButton& ok = *buttons[0];
    EXPECT_EQ(ok.objectName(), QStringLiteral("OK"));
    EXPECT_EQ(ok.text(), QStringLiteral("确认"));
    EXPECT_TRUE(ok.isDefault());
    EXPECT_EQ(form->DefaultButton(), &ok);
    // With OK as the only button, it is both the default button (Enter) and the cancel button
    // (Escape).
    EXPECT_EQ(form->CancelButton(), &ok);
    // The button width is the larger of the minimum and the cached caption width that this build
    // has just measured.
    EXPECT_EQ(ok.size(), QSize(std::max(u.minButton, CaptionWidthCache[mbOK]), u.buttonHeight));
    EXPECT_EQ(ok.x(), (form->width() - ok.width()) / 2);
    EXPECT_EQ(ok.y(), std::max(32, label.height()) + u.vm + u.vs);

    // The minimum and maximum sizes both equal the size, so the dialog cannot be resized.
    EXPECT_EQ(form->size(), form->minimumSize());
    EXPECT_EQ(form->size(), form->maximumSize());
    EXPECT_EQ(form->width(), label.x() + label.width() + u.hm);
    EXPECT_EQ(form->height(), ok.y() + ok.height() + u.vm);
    const QRect outer = form->frameGeometry();
    // Screen size and outer size are halved separately, as in the layout test of centring.
    EXPECT_EQ(outer.left(), ScreenSize().width() / 2 - outer.width() / 2);
    EXPECT_EQ(outer.top(), ScreenSize().height() / 2 - outer.height() / 2);
}

struct TypeCase {
    const char* name;
    TMsgBoxType type;
    const char* caption;
    QStyle::StandardPixmap icon;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class DialogTypeTest : public MsgBoxTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DialogTypeTest, CaptionAndStandardIcon) {
    const TypeCase& c = GetParam();
    // The message is the same for each type; only the caption and the icon depend on it.
    const auto form = BuildMsgBox(QStringLiteral("x"), c.type, {mbOK});
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
    const auto* image = form->findChild<QLabel*>(QStringLiteral("Image"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ImageOf(*image), StandardIcon(c.icon));
}

INSTANTIATE_TEST_SUITE_P(
    Types, DialogTypeTest,
    ::testing::Values(
        TypeCase{"Warning", mtWarning, "警告", QStyle::SP_MessageBoxWarning},
        TypeCase{"Error", mtError, "错误", QStyle::SP_MessageBoxCritical},
        TypeCase{"Information", mtInformation, "提示", QStyle::SP_MessageBoxInformation},
        TypeCase{"Confirmation", mtConfirmation, "确认", QStyle::SP_MessageBoxQuestion}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST_F(MsgBoxTest, CustomTypeTakesTheApplicationTitleAndNoIcon) {
    const QString previous = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("发卡格式机(14,15号包)"));
    const auto form = BuildMsgBox(kOpenFailed, mtCustom, {mbOK});
    // The name is restored right after the build; the title was read at build time.
    QGuiApplication::setApplicationDisplayName(previous);

    EXPECT_EQ(form->windowTitle(), QStringLiteral("发卡格式机(14,15号包)"));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Image")), nullptr);
    const Units u = UnitsOf(*form);
    // With no icon, the label moves to the left margin.
    EXPECT_EQ(form->FMessage->pos(), QPoint(u.hm, u.vm));
    // Without the icon the block is only as tall as the text.
    EXPECT_EQ(ButtonsOf(*form)[0]->y(), form->FMessage->height() + u.vm + u.vs);
}

TEST_F(MsgBoxTest, LongMessageWrapsInHalfTheScreenAndPushesTheButtonsDown) {
    QString msg;
    // Forty repetitions make a line far wider than any screen, forcing a wrap.
    for (int i = 0; i < 40; ++i) msg += QStringLiteral("读卡器没有应答 ");
    const auto form = BuildMsgBox(msg, mtError, {mbOK});
    const Units u = UnitsOf(*form);
    const QLabel& label = *form->FMessage;
    // The label width is capped at half the screen, yet the text fills more than a quarter of it.
    EXPECT_LE(label.width(), ScreenSize().width() / 2);
    EXPECT_GT(label.width(), ScreenSize().width() / 4);
    EXPECT_GT(label.height(), 32);
    // At least three lines of text, so the buttons sit below the label and not below the icon.
    EXPECT_GE(label.height(), 3 * label.fontMetrics().height());
    EXPECT_EQ(ButtonsOf(*form)[0]->y(), label.height() + u.vm + u.vs);
}

TEST_F(MsgBoxTest, TabsAreExpandedWhenTheMessageIsMeasured) {
    const auto tabbed = BuildMsgBox(QStringLiteral("ab\tcd"), mtCustom, {});
    const auto spaced = BuildMsgBox(QStringLiteral("ab cd"), mtCustom, {});
    const int spaceWidth = spaced->FMessage->fontMetrics().horizontalAdvance(u' ');
    // A tab adds more than two spaces' width to the label, so tabs are expanded before the text is
    // measured.
    EXPECT_GT(tabbed->FMessage->width(), spaced->FMessage->width() + 2 * spaceWidth);
}

TEST_F(MsgBoxTest, MessageIsShownAsPlainText) {
    const auto form = BuildMsgBox(QStringLiteral("<b>粗</b> & more"), mtInformation, {mbOK});
    // Markup and ampersands appear literally instead of being turned into formatting or a
    // mnemonic.
    EXPECT_EQ(form->FMessage->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->FMessage->text(), QStringLiteral("<b>粗</b> & more"));
}

TEST_F(MsgBoxTest, ComponentNamesCaptionsAndOrderOfAllEightButtons) {
    const auto form =
        BuildMsgBox(QStringLiteral("x"), mtConfirmation, TMsgBoxButtons::FromBits(0xFF));
    const QList<QPushButton*> buttons = ButtonsOf(*form);
    ASSERT_EQ(buttons.size(), 8);
    // The names are checked as written, "Ingore" included; other tests find buttons by these
    // names.
    const char* names[] = {"Yes", "No", "OK", "Abort", "Replace", "Ingore", "Cancel", "Retry"};
    const char* captions[] = {"是", "否", "确认", "终止", "覆盖", "忽略", "取消", "重试"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(buttons[i]->objectName(), QString::fromLatin1(names[i]));
        EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(captions[i]));
        if (i > 0) {
            EXPECT_EQ(buttons[i]->y(), buttons[0]->y());
            EXPECT_EQ(buttons[i]->width(), buttons[0]->width());
            // All eight share one row and one width and go left to right, none overlapping the
            // next.
            EXPECT_GT(buttons[i]->x(), buttons[i - 1]->x() + buttons[i - 1]->width());
        }
    }
}

// Default and cancel buttons of a set, and what Enter and Esc then do.
struct KeyCase {
    const char* name;
    TMsgBoxButtons buttons;
    const char* defaultButton;  // "" for none
    const char* cancelButton;
    const char* firstButton;  // the one focused when the dialog opens
    int enterAtOpenResult;    // mrNone: the dialog stays open
    int enterResult;          // with no button focused
    int escapeResult;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DefaultCancelTest : public MsgBoxTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DefaultCancelTest, ChosenByTheRules) {
    const KeyCase& c = GetParam();
    const auto form = BuildMsgBox(QStringLiteral("x"), mtConfirmation, c.buttons);
    const QString noButton;
    EXPECT_EQ(form->DefaultButton() ? form->DefaultButton()->objectName() : noButton,
              QString::fromLatin1(c.defaultButton));
    EXPECT_EQ(form->CancelButton() ? form->CancelButton()->objectName() : noButton,
              QString::fromLatin1(c.cancelButton));
    int defaults = 0;
    for (const QPushButton* b : ButtonsOf(*form)) defaults += b->isDefault() ? 1 : 0;
    // At most one button is marked default, and none when the set has no default.
    EXPECT_EQ(defaults, *c.defaultButton ? 1 : 0);
}

QString FocusedButtonOf(const QWidget& dialog) {
    const auto* focus = qobject_cast<const QPushButton*>(dialog.focusWidget());
    return focus != nullptr ? focus->objectName() : QString();
}

// Runs prepare on the open dialog, then sends key to it; when it should stay open, checks that
// and closes it by its frame, which gives mrCancel.
int ShowAndPress(TMsgBoxButtons buttons, int key, int expected,
                 const ModalDriver::Handler& prepare = {}) {
    ModalDriver driver;
    driver.Then([&](QWidget& dialog) {
        if (prepare) prepare(dialog);
        ModalDriver::SendKey(dialog, key);
        if (expected == mrNone) {
            EXPECT_TRUE(dialog.isVisible());
            dialog.close();
        }
    });
    const int result = ShowMsgBox(QStringLiteral("x"), QString(), buttons, mtConfirmation);
    EXPECT_EQ(driver.Shown().size(), 1u);
    return result;
}

TEST_P(DefaultCancelTest, EnterAtOpenPressesTheFirstButton) {
    const KeyCase& c = GetParam();
    QString focused = QStringLiteral("not seen");
    const auto look = [&](QWidget& dialog) { focused = FocusedButtonOf(dialog); };
    // Enter at open presses the focused first button, not the default. In NoOK this gives mrNo
    // although OK is the default.
    EXPECT_EQ(ShowAndPress(c.buttons, Qt::Key_Return, c.enterAtOpenResult, look),
              c.enterAtOpenResult == mrNone ? mrCancel : c.enterAtOpenResult);
    EXPECT_EQ(focused, QString::fromLatin1(c.firstButton));
}

TEST_P(DefaultCancelTest, EnterWithNoButtonFocusedPressesTheDefaultButton) {
    const KeyCase& c = GetParam();
    const auto unfocus = [](QWidget& dialog) {
        // With the focus cleared, Enter can reach only the default button.
        if (QWidget* focus = dialog.focusWidget()) focus->clearFocus();
        ASSERT_EQ(dialog.focusWidget(), nullptr);
    };
    EXPECT_EQ(ShowAndPress(c.buttons, Qt::Key_Return, c.enterResult, unfocus),
              c.enterResult == mrNone ? mrCancel : c.enterResult);
}

TEST_P(DefaultCancelTest, EscapePressesTheCancelButton) {
    const KeyCase& c = GetParam();
    // Escape presses the cancel button; a set without one, such as AbortIgnore, leaves the dialog
    // open.
    EXPECT_EQ(ShowAndPress(c.buttons, Qt::Key_Escape, c.escapeResult),
              c.escapeResult == mrNone ? mrCancel : c.escapeResult);
}

// The first focus follows creation order: in RetryIgnore it lands on Ingore although Retry is
// listed first. AbortIgnore has neither a default nor a cancel button, and Empty has no buttons at
// all.
INSTANTIATE_TEST_SUITE_P(
    Sets, DefaultCancelTest,
    ::testing::Values(
        KeyCase{"AbortIgnore", {mbAbort, mbIgnore}, "", "", "Abort", mrAbort, mrNone, mrNone},
        KeyCase{"YesNo", {mbYes, mbNo}, "Yes", "No", "Yes", mrYes, mrYes, mrNo},
        KeyCase{"ReplaceCancel",
                {mbReplace, mbCancel},
                "Replace",
                "Cancel",
                "Replace",
                mrReplace,
                mrReplace,
                mrCancel},
        KeyCase{"OK", {mbOK}, "OK", "OK", "OK", mrOk, mrOk, mrOk},
        KeyCase{"NoOK", {mbNo, mbOK}, "OK", "No", "No", mrNo, mrOk, mrNo},
        KeyCase{
            "YesOKCancel", {mbYes, mbOK, mbCancel}, "OK", "Cancel", "Yes", mrYes, mrOk, mrCancel},
        KeyCase{
            "RetryIgnore", {mbRetry, mbIgnore}, "Retry", "", "Ingore", mrIgnore, mrRetry, mrNone},
        KeyCase{"Empty", {}, "", "", "", mrNone, mrNone, mrNone}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Enter once the focus has been moved off the first button, by Tab or by setFocus.
struct FocusCase {
    const char* name;
    TMsgBoxButtons buttons;
    const char* focusOn;  // setFocus on this button first; nullptr: leave the focus where it is
    int tabs;             // then this many Tab presses
    const char* focused;  // where the focus ends up
    int enterResult;
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class FocusedButtonTest : public MsgBoxTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusedButtonTest, EnterPressesTheFocusedButton) {
    const FocusCase& c = GetParam();
    QString focused;
    const auto move = [&](QWidget& dialog) {
        if (c.focusOn != nullptr)
            dialog.findChild<QPushButton*>(QString::fromLatin1(c.focusOn))->setFocus();
        for (int i = 0; i < c.tabs; ++i) ModalDriver::SendKey(dialog, Qt::Key_Tab);
        focused = FocusedButtonOf(dialog);
    };
    EXPECT_EQ(ShowAndPress(c.buttons, Qt::Key_Return, c.enterResult, move), c.enterResult);
    EXPECT_EQ(focused, QString::fromLatin1(c.focused));
}

// In NoOK two Tabs go from No past OK and back to No, so the focus wraps within the buttons.
INSTANTIATE_TEST_SUITE_P(
    Moves, FocusedButtonTest,
    ::testing::Values(
        FocusCase{"TabFromDefaultYesToNo", {mbYes, mbNo}, nullptr, 1, "No", mrNo},
        FocusCase{"SetFocusOnNo", {mbYes, mbNo}, "No", 0, "No", mrNo},
        FocusCase{
            "TabPastDefaultOKToCancel", {mbYes, mbOK, mbCancel}, nullptr, 2, "Cancel", mrCancel},
        FocusCase{"TabWrapsToTheFirstButton", {mbNo, mbOK}, nullptr, 2, "No", mrNo},
        FocusCase{"SetFocusWithoutADefault", {mbAbort, mbIgnore}, "Ingore", 0, "Ingore", mrIgnore}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

TEST_F(MsgBoxTest, ClickGivesTheButtonsModalResult) {
    const struct {
        const char* name;
        int result;
    } cases[] = {{"Yes", 6},      {"No", 7},     {"OK", 1},     {"Abort", 3},
                 {"Replace", 11}, {"Ingore", 5}, {"Cancel", 2}, {"Retry", 4}};
    for (const auto& c : cases) {
        ModalDriver driver;
        driver.Then(ModalDriver::Click(QString::fromLatin1(c.name)));
        EXPECT_EQ(
            ShowMsgBox(QStringLiteral("x"), QString(), TMsgBoxButtons::FromBits(0xFF), mtWarning),
            c.result)
            << c.name;
    }
}

TEST_F(MsgBoxTest, SpaceStillReachesTheFocusedButton) {
    ModalDriver driver;
    driver.Then([](QWidget& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("Ingore"))->setFocus();
        ModalDriver::SendKey(dialog, Qt::Key_Space);
    });
    // With the focus on Ingore, Space presses that button even though Abort comes first.
    EXPECT_EQ(ShowMsgBox(QStringLiteral("x"), QString(), {mbAbort, mbIgnore}, mtWarning), mrIgnore);
}

struct AnswerCase {
    const char* name;
    ModalDriver::Handler answer;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class InfoBoxAnswerTest : public MsgBoxTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(InfoBoxAnswerTest, EnterEscapeAndClickAllGiveOk) {
    ModalDriver driver;
    driver.Then(GetParam().answer);
    // OK is both the default and the cancel button, so Enter, Escape and a click all return mrOk.
    EXPECT_EQ(ShowMsgBox(kOpenFailed, QString(), {mbOK}, mtInformation), mrOk);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InfoBoxAnswerTest,
    ::testing::Values(AnswerCase{"Enter", ModalDriver::PressEnter()},
                      AnswerCase{"Escape", ModalDriver::PressEscape()},
                      AnswerCase{"Click", ModalDriver::Click(QStringLiteral("OK"))}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(MsgBoxTest, ShowInfoBoxShowsOneMessageCentredAndFreesTheDialog) {
    ModalDriver driver;
    QRect outer;
    bool modal = false;
    driver.Then([&](QWidget& dialog) {
        outer = dialog.frameGeometry();
        modal = dialog.isModal();
        ModalDriver::SendKey(dialog, Qt::Key_Return);
    });
    ShowInfoBox(kOpenFailed);
    EXPECT_TRUE(modal);
    EXPECT_EQ(outer.left(), ScreenSize().width() / 2 - outer.width() / 2);
    EXPECT_EQ(outer.top(), ScreenSize().height() / 2 - outer.height() / 2);
    ASSERT_EQ(driver.Shown().size(), 1u);
    EXPECT_EQ(driver.Shown()[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(driver.Shown()[0].text, kOpenFailed);
    // Once ShowInfoBox returns, the recorded dialog pointer is null; the test takes this to mean
    // the dialog was freed.
    EXPECT_TRUE(driver.Shown()[0].dialog.isNull());
}

TEST_F(MsgBoxTest, CaptionOverrideKeepsIconAndButtons) {
    ModalDriver driver;
    QImage icon;
    QStringList buttons;
    driver.Then([&](QWidget& dialog) {
        if (auto* image = dialog.findChild<QLabel*>(QStringLiteral("Image")))
            icon = ImageOf(*image);
        for (const QPushButton* b : ButtonsOf(dialog)) buttons << b->objectName();
        ModalDriver::SendKey(dialog, Qt::Key_Escape);
    });
    // Escape presses No, the cancel button of Yes and No. The override changes only the caption,
    // not the error icon or the buttons.
    EXPECT_EQ(ShowMsgBox(kOpenFailed, QStringLiteral("另一个标题"), {mbYes, mbNo}, mtError), mrNo);
    ASSERT_EQ(driver.Shown().size(), 1u);
    EXPECT_EQ(driver.Shown()[0].caption, QStringLiteral("另一个标题"));
    EXPECT_EQ(icon, StandardIcon(QStyle::SP_MessageBoxCritical));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
}

TEST_F(MsgBoxTest, WideCachedCaptionWidensEveryButtonOfEveryDialogWithThatKind) {
    // Built with no buttons, so nothing is measured into the cache while the minimum width is
    // read.
    const int minButton = UnitsOf(*BuildMsgBox(QStringLiteral("x"), mtWarning, {})).minButton;
    CaptionWidthCache[mbRetry] = minButton + 40;  // as measured for a wide caption

    const auto first = BuildMsgBox(QStringLiteral("x"), mtWarning, {mbRetry, mbCancel});
    for (const QPushButton* b : ButtonsOf(*first)) EXPECT_EQ(b->width(), minButton + 40);
    const auto later = BuildMsgBox(QStringLiteral("y"), mtError, {mbOK, mbRetry});
    for (const QPushButton* b : ButtonsOf(*later)) EXPECT_EQ(b->width(), minButton + 40);
    const auto without = BuildMsgBox(QStringLiteral("z"), mtError, {mbOK, mbCancel});
    // A dialog without Retry keeps the minimum width, because no cache entry of its kinds is
    // larger.
    for (const QPushButton* b : ButtonsOf(*without)) EXPECT_EQ(b->width(), minButton);
}

TEST_F(MsgBoxTest, CaptionIsMeasuredOnceAndKeepsItsFirstWidthWhenTheFontChanges) {
    QFont big(QGuiApplication::font());
    big.setPointSize(60);
    UseFont(big);
    BuildMsgBox(QStringLiteral("x"), mtInformation, {mbOK});
    const int bigWidth = CaptionWidthCache[mbOK];
    // The cached width is the caption's single-line bounding width in the 60-point font plus 8
    // pixels.
    EXPECT_EQ(bigWidth, QFontMetrics(big)
                                .boundingRect(QRect(), Qt::TextSingleLine, QStringLiteral("确认"))
                                .width() +
                            8);

    QFont small(QGuiApplication::font());
    small.setPointSize(8);
    UseFont(small);
    const auto later = BuildMsgBox(QStringLiteral("x"), mtInformation, {mbOK});
    // The second build does not measure again; the entry keeps the big font's width.
    EXPECT_EQ(CaptionWidthCache[mbOK], bigWidth);
    // The small font's minimum width is below the cached big caption, which therefore shows.
    ASSERT_LT(UnitsOf(*later).minButton, bigWidth);
    EXPECT_EQ(ButtonsOf(*later)[0]->width(), bigWidth);
    // Only the kinds shown so far have been measured.
    EXPECT_EQ(CaptionWidthCache[mbYes], 0);
}

TEST_F(MsgBoxTest, MessageFontIsUsedForTheWholeLayout) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(23);
    UseFont(font);
    const auto form = BuildMsgBox(kOpenFailed, mtInformation, {mbOK});
    // The message font reaches the form, the label and the buttons.
    EXPECT_EQ(form->font().pointSize(), 23);
    EXPECT_EQ(form->FMessage->font().pointSize(), 23);
    EXPECT_EQ(ButtonsOf(*form)[0]->font().pointSize(), 23);
    const QPoint avg = MeasureAvgCharSize(QFontMetrics(font));
    EXPECT_EQ(form->FMessage->pos(),
              QPoint(MulDiv(8, avg.x(), 4) + 32 + MulDiv(10, avg.x(), 4), MulDiv(8, avg.y(), 8)));
}

TEST_F(MsgBoxTest, WithoutTheMessageFontTheDefaultFontStays) {
    UseFont(std::nullopt);
    const auto form = BuildMsgBox(kOpenFailed, mtInformation, {mbOK});
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetFont));
    // With no message font, the form keeps the application's font and has none set of its own.
    EXPECT_EQ(form->font(), QApplication::font(form.get()));

    platform::SetMessageFontSource(
        []() -> std::optional<QFont> { throw std::runtime_error("no"); });
    // A source that throws is handled like one that gives no font.
    EXPECT_FALSE(BuildMsgBox(kOpenFailed, mtInformation, {mbOK})->testAttribute(Qt::WA_SetFont));
}

}  // namespace
