// Ctrl+C in a message dialog: the copied text, the keys that trigger it, and a clipboard
// that another program holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringConverter>
#include <QtTest/QTest>

#include "Beep.h"
#include "HeldClipboard.h"
#include "ModalDriver.h"
#include "MsgBox.h"
#include "QtPrinters.h"

namespace {

// The message shown by every dialog in these tests: six characters, which the GB2312 count below
// takes as 12 bytes.
const QString kOpenFailed = QStringLiteral("打开串口失败");
// One divider line of the copied text: 27 hyphens and CRLF, which is 29 bytes in the GB2312 count.
const QString kDivider = QString(27, u'-') + QStringLiteral("\r\n");

// Builds the full copied text. A divider comes before and after each of the caption, message and
// button lines, and each line ends in CRLF. The button line arrives already laid out, with each
// caption followed by three spaces, as in "确认   ".
QString Expected(const QString& caption, const QString& message, const QString& buttons) {
    return kDivider + caption + "\r\n" + kDivider + message + "\r\n" + kDivider + buttons + "\r\n" +
           kDivider;
}

// Counts beeps and stands in for the clipboard; puts a known text on it first.
class CopyTest : public ::testing::Test {
protected:
    // Every beep the dialog makes raises beeps_. The clipboard is filled with kBefore so a test
    // can tell when no copy happened. This set-up write is counted as one open, one write and one
    // close, which the tests below include in their totals.
    void SetUp() override {
        platform::SetBeepSink([this] { ++beeps_; });
        ASSERT_TRUE(clipboard_.Open());
        clipboard_.SetText(kBefore);
        clipboard_.Close();
    }
    // Removes the sink so that no later test calls back into a fixture that has been destroyed.
    void TearDown() override { platform::SetBeepSink(nullptr); }

    const QString kBefore = QStringLiteral("剪贴板原来的内容");
    HeldClipboard clipboard_;
    int beeps_ = 0;
};

// The GB2312 form counts two bytes for each Chinese character and one for everything else.
int Gb2312Bytes(const QString& text) {
    int bytes = 0;
    // Each character below 0x80 counts 1 byte and any other counts 2. For "提示\r\n" that is 2 + 2 +
    // 1 + 1 = 6.
    for (QChar c : text) bytes += c.unicode() < 0x80 ? 1 : 2;
    return bytes;
}

TEST_F(CopyTest, WorkedExampleByteForByte) {
    const auto form = BuildMsgBox(kOpenFailed, mtInformation, {mbOK});
    const QString text = form->BuildCopyText();
    const QString lines[] = {QString(27, u'-'), QStringLiteral("提示"), QString(27, u'-'),
                             kOpenFailed,       QString(27, u'-'),      QStringLiteral("确认   "),
                             QString(27, u'-')};
    QString expected;
    for (const QString& line : lines) expected += line + QStringLiteral("\r\n");
    // The lines above are the worked example's own: 145 bytes in the GB2312 form.
    EXPECT_EQ(Gb2312Bytes(expected), 145);
    EXPECT_EQ(text, expected);
    // The check with a real encoder runs only when Qt provides a GB18030 codec. These characters
    // take two bytes there, as in GB2312, so the size must again be 145.
    QStringEncoder gb18030("GB18030");
    if (gb18030.isValid()) {
        EXPECT_EQ(QByteArray(gb18030.encode(text)).size(), 145);
    }
}

TEST_F(CopyTest, CtrlCBeepsCopiesAndLeavesTheDialogOpen) {
    ModalDriver driver;
    // The handler runs while ShowInfoBox's modal dialog is open, so the copy is tested on the
    // dialog as the user sees it.
    driver.Then([this](QWidget& dialog) {
        ModalDriver::SendKey(dialog, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(beeps_, 1);
        EXPECT_EQ(clipboard_.Text(),
                  Expected(QStringLiteral("提示"), kOpenFailed, QStringLiteral("确认   ")));
        EXPECT_TRUE(dialog.isVisible());
        // A second copy replaces the content again with the same text.
        ModalDriver::SendKey(dialog, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(beeps_, 2);
        EXPECT_EQ(clipboard_.Writes(), 3);  // the set-up's and two copies
        // Return presses OK and closes the dialog, which lets ShowInfoBox return.
        ModalDriver::SendKey(dialog, Qt::Key_Return);
    });
    ShowInfoBox(kOpenFailed);
    EXPECT_EQ(driver.Shown().size(), 1u);
    // Every open of the clipboard, including the set-up's, must be matched by a close.
    EXPECT_EQ(clipboard_.Opens(), clipboard_.Closes());
}

// One key press and whether it should put the dialog's text on the clipboard.
struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool copies;
};

// Lets gtest print each case by its name instead of its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CopyKeyTest : public CopyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CopyKeyTest, OnlyCtrlAloneWithCCopies) {
    const KeyCase& c = GetParam();
    const auto form = BuildMsgBox(kOpenFailed, mtConfirmation, {mbYes, mbNo});
    // show() without a modal loop, so SendKey reaches the dialog directly with no driver.
    form->show();
    ModalDriver::SendKey(*form, c.key, c.modifiers);
    EXPECT_EQ(beeps_, c.copies ? 1 : 0);
    EXPECT_EQ(clipboard_.Text(),
              c.copies ? Expected(QStringLiteral("确认"), kOpenFailed, QStringLiteral("是   否   "))
                       : kBefore);
    EXPECT_TRUE(form->isVisible());
}

// Only the first case copies. Ctrl with Shift or Alt, C alone or with Shift, and Ctrl with X or
// Insert must all be ignored.
INSTANTIATE_TEST_SUITE_P(
    Keys, CopyKeyTest,
    ::testing::Values(KeyCase{"CtrlC", Qt::Key_C, Qt::ControlModifier, true},
                      KeyCase{"CtrlShiftC", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier,
                              false},
                      KeyCase{"CtrlAltC", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false},
                      KeyCase{"C", Qt::Key_C, Qt::NoModifier, false},
                      KeyCase{"ShiftC", Qt::Key_C, Qt::ShiftModifier, false},
                      KeyCase{"CtrlX", Qt::Key_X, Qt::ControlModifier, false},
                      KeyCase{"CtrlInsert", Qt::Key_Insert, Qt::ControlModifier, false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(CopyTest, SameTextWhicheverButtonHasTheFocus) {
    const auto form = BuildMsgBox(kOpenFailed, mtWarning, {mbAbort, mbRetry, mbIgnore});
    form->show();
    const QString expected =
        Expected(QStringLiteral("警告"), kOpenFailed, QStringLiteral("终止   忽略   重试   "));
    // Each of the three buttons takes the focus in turn. The button line still lists every caption
    // in the same order, Abort, Ignore, Retry, whichever button has the focus.
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        // The system clipboard is reset before each press, so each check needs a fresh copy made
        // under the new focus.
        platform::SystemClipboard().SetText(kBefore);
        button->setFocus();
        ASSERT_EQ(form->focusWidget(), button);
        ModalDriver::SendKey(*form, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard_.Text(), expected) << button->objectName().toStdString();
    }
    // One beep for each of the three presses.
    EXPECT_EQ(beeps_, 3);
}

TEST_F(CopyTest, DialogWithoutButtonsCopiesAnEmptyButtonLine) {
    const auto form = BuildMsgBox(kOpenFailed, mtError, {});
    form->show();
    ModalDriver::SendKey(*form, Qt::Key_C, Qt::ControlModifier);
    // With no buttons the button line is empty, but it keeps its CRLF and the dividers around it.
    EXPECT_EQ(clipboard_.Text(), Expected(QStringLiteral("错误"), kOpenFailed, QString()));
}

TEST_F(CopyTest, AmpersandsAreDroppedFromButtonCaptionsOnly) {
    const auto form = BuildMsgBox(QStringLiteral("A&B 串口&"), mtConfirmation, {mbYes, mbNo});
    form->setWindowTitle(QStringLiteral("标题&1"));
    form->findChild<QPushButton*>(QStringLiteral("Yes"))->setText(QStringLiteral("是(&Y)"));
    form->findChild<QPushButton*>(QStringLiteral("No"))->setText(QStringLiteral("&&否"));
    // Only the button captions lose their ampersands: the single one in 是(&Y) and both of the
    // doubled pair in &&否. The title and the message keep theirs as written.
    EXPECT_EQ(form->BuildCopyText(), Expected(QStringLiteral("标题&1"), QStringLiteral("A&B 串口&"),
                                              QStringLiteral("是(Y)   否   ")));
}

TEST_F(CopyTest, CaptionLineShowsTheOverrideOrTheApplicationTitle) {
    ModalDriver driver;
    QString copied;
    driver.Then([&](QWidget& dialog) {
        // Reads the copy text from the live dialog, then closes it so that ShowMsgBox returns.
        copied = qobject_cast<TMessageForm*>(&dialog)->BuildCopyText();
        dialog.close();
    });
    ShowMsgBox(kOpenFailed, QStringLiteral("自定标题"), {mbOK}, mtInformation);
    EXPECT_EQ(copied, Expected(QStringLiteral("自定标题"), kOpenFailed, QStringLiteral("确认   ")));

    const QString previous = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("发卡格式机(8号包)"));
    const auto custom = BuildMsgBox(kOpenFailed, mtCustom, {mbOK});
    // The display name is restored before BuildCopyText is called. The caption line therefore
    // shows the title taken when the dialog was built.
    QGuiApplication::setApplicationDisplayName(previous);
    EXPECT_EQ(custom->BuildCopyText(), Expected(QStringLiteral("发卡格式机(8号包)"), kOpenFailed,
                                                QStringLiteral("确认   ")));
}

TEST_F(CopyTest, HandleKeyDownLeavesTheKeyAlone) {
    const auto form = BuildMsgBox(kOpenFailed, mtInformation, {mbOK});
    std::uint16_t key = 67;
    // The key is passed by reference. The test requires the copy to happen (one beep) while the
    // key value stays 67.
    form->HandleKeyDown(form.get(), key, ssCtrl);
    EXPECT_EQ(key, 67);
    EXPECT_EQ(beeps_, 1);
}

TEST_F(CopyTest, HeldClipboardBeepsShowsTheErrorAndKeepsTheDialogUsable) {
    ModalDriver driver;
    driver.Then([this](QWidget& dialog) {
        // While held, the clipboard refuses to open, so the next copy fails.
        clipboard_.Hold();
        // The error box opens inside this key press; the driver answers it with Enter.
        ModalDriver::SendKey(dialog, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(beeps_, 1);
        EXPECT_EQ(clipboard_.Text(), kBefore);
        EXPECT_TRUE(dialog.isVisible());
        // The error box has closed again, and the message dialog is once more the active modal
        // widget.
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);

        clipboard_.Release();
        // Once released, a copy works as usual and beeps a second time.
        ModalDriver::SendKey(dialog, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(beeps_, 2);
        EXPECT_EQ(clipboard_.Text(),
                  Expected(QStringLiteral("提示"), kOpenFailed, QStringLiteral("确认   ")));
        // Escape closes the info box; its only button is OK.
        ModalDriver::SendKey(dialog, Qt::Key_Escape);
    });
    ShowInfoBox(kOpenFailed);
    ASSERT_EQ(driver.Shown().size(), 2u);
    // Shown() records the dialogs in the order they opened: the info box first, then the clipboard
    // error box.
    EXPECT_EQ(driver.Shown()[0].text, kOpenFailed);
    EXPECT_EQ(driver.Shown()[1].text, QStringLiteral("Cannot open clipboard"));
    EXPECT_EQ(clipboard_.Opens(), 2);  // the set-up's and the second copy; the held one failed
    EXPECT_EQ(clipboard_.Closes(), 2);
}

TEST_F(CopyTest, CopyToClipboardThrowsWhileHeldAndChangesNothing) {
    const auto form = BuildMsgBox(kOpenFailed, mtInformation, {mbOK});
    clipboard_.Hold();
    try {
        // CopyToClipboard signals the failed open by throwing runtime_error; it shows no box
        // itself.
        form->CopyToClipboard(QStringLiteral("新内容"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open clipboard");
    }
    EXPECT_EQ(clipboard_.Text(), kBefore);
    // Only the set-up's write is counted, so nothing reached the clipboard.
    EXPECT_EQ(clipboard_.Writes(), 1);
}

}  // namespace
