// The dialog's layout arithmetic, from given measurements, apart from any widget.
#include <gtest/gtest.h>

#include <climits>

#include "MsgBoxLayout.h"

namespace {

// One MulDiv call, its arguments and the result the test expects.
struct MulDivCase {
    int number, numerator, denominator, expected;
};

void PrintTo(const MulDivCase& c, std::ostream* os) {
    *os << c.number << '*' << c.numerator << '/' << c.denominator;
}

class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTest, RoundsHalvesAwayFromZero) {
    // Each case computes number * numerator / denominator. A result with a fraction of exactly one
    // half rounds away from zero, and any other fraction rounds to the nearest integer.
    const MulDivCase& c = GetParam();
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
}

// The signs may sit on any of the three arguments. The last two cases expect -1: INT_MAX * 2 does
// not fit in an int, and 4 / 0 has no divisor.
INSTANTIATE_TEST_SUITE_P(
    Cases, MulDivTest,
    ::testing::Values(MulDivCase{10, 7, 4, 18},   // 17.5
                      MulDivCase{50, 7, 4, 88},   // 87.5
                      MulDivCase{10, 15, 8, 19},  // 18.75
                      MulDivCase{14, 15, 8, 26},  // 26.25
                      MulDivCase{8, 7, 4, 14},    // exact
                      MulDivCase{5, 1, 2, 3},     // 2.5 up
                      MulDivCase{-5, 1, 2, -3},   // -2.5 away from zero
                      MulDivCase{5, -1, 2, -3}, MulDivCase{5, 1, -2, -3}, MulDivCase{-5, -1, 2, 3},
                      MulDivCase{7, 1, 3, 2},  // 2.33 down
                      MulDivCase{-7, 1, 3, -2}, MulDivCase{0, 7, 4, 0},
                      MulDivCase{INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // needs the 64-bit product
                      MulDivCase{INT_MAX, 2, 1, -1},                   // does not fit
                      MulDivCase{3, 4, 0, -1}));                       // no divisor

// The worked example: 7 x 15 characters, text 120 x 15, the OK caption 24 pixels wide (+8).
MsgBoxMeasures WorkedExample() {
    // Average character 7 x 15. The icon is present, and OK is the only button. The screen is 1024
    // x 768, and the frame adds 6 x 25 to the client size.
    MsgBoxMeasures m;
    m.AvgCharWidth = 7;
    m.AvgCharHeight = 15;
    m.TextWidth = 120;
    m.TextHeight = 15;
    m.HasIcon = true;
    m.Buttons = {mbOK};
    m.CaptionWidths[mbOK] = 24 + 8;
    m.ScreenWidth = 1024;
    m.ScreenHeight = 768;
    m.FrameWidth = 6;
    m.FrameHeight = 25;
    return m;
}

TEST(LayOutMsgBox, WorkedExampleToThePixel) {
    // Margins are 8*7/4 = 14 and 8*15/8 = 15. Spacings are 10*7/4 = 17.5 → 18 and 10*15/8 = 18.75
    // → 19. The button is max(50*7/4 = 88, 32) wide and 14*15/8 = 26.25 → 26 high, with 4*7/4 = 7
    // between buttons.
    const MsgBoxGeometry g = LayOutMsgBox(WorkedExample());
    EXPECT_EQ(g.HorzMargin, 14);
    EXPECT_EQ(g.VertMargin, 15);
    EXPECT_EQ(g.HorzSpacing, 18);
    EXPECT_EQ(g.VertSpacing, 19);
    EXPECT_EQ(g.ButtonWidth, 88);
    EXPECT_EQ(g.ButtonHeight, 26);
    EXPECT_EQ(g.ButtonSpacing, 7);
    // Block: icon 32 + spacing 18 + text 120 = 170 wide, and max(icon 32, text 15) = 32 high.
    EXPECT_EQ(g.BlockWidth, 170);
    EXPECT_EQ(g.BlockHeight, 32);
    EXPECT_EQ(g.ButtonGroupWidth, 88);
    // Client width is max(170, 88) + 2*14 = 198. Client height is 32 + 19 + 26 + 2*15 = 107.
    EXPECT_EQ(g.ClientWidth, 198);
    EXPECT_EQ(g.ClientHeight, 107);
    EXPECT_EQ(g.Icon, (LayoutRect{14, 15, 32, 32}));
    // The label starts after the icon and the spacing: 14 + 32 + 18 = 64.
    EXPECT_EQ(g.Label, (LayoutRect{64, 15, 120, 15}));
    // The button is centred in the client, (198 - 88) / 2 = 55, and sits below the block, 15 + 32
    // + 19 = 66.
    EXPECT_EQ(g.Buttons[mbOK], (LayoutRect{55, 66, 88, 26}));
    // Centred with the outer size 204 x 132: 512 - 102, 384 - 66.
    EXPECT_EQ(g.Left, 410);
    EXPECT_EQ(g.Top, 318);
}

// Screen and outer size are halved apart: with an even screen and an odd outer size this is
// one pixel further right and down than halving their difference.
TEST(LayOutMsgBox, CentringHalvesScreenAndOuterSizeApart) {
    // Same measures with a frame one pixel larger, giving the odd outer size 205 x 133.
    MsgBoxMeasures m = WorkedExample();
    m.FrameWidth = 7;    // outer 205: 102, not 102.5
    m.FrameHeight = 26;  // outer 133: 66, not 66.5
    const MsgBoxGeometry g = LayOutMsgBox(m);
    EXPECT_EQ(g.Left, 512 - 102);  // (1024 - 205) / 2 would be 409
    EXPECT_EQ(g.Top, 384 - 66);    // (768 - 133) / 2 would be 317
}

TEST(LayOutMsgBox, WithoutIconTheLabelStartsAtTheMarginAndKeepsItsHeight) {
    MsgBoxMeasures m = WorkedExample();
    m.HasIcon = false;
    // Block is the text alone, 120 x 15. Client is 148 x 90, and the button's left is (148 - 88) /
    // 2 = 30.
    const MsgBoxGeometry g = LayOutMsgBox(m);
    EXPECT_EQ(g.BlockWidth, 120);
    EXPECT_EQ(g.BlockHeight, 15);
    EXPECT_EQ(g.Label, (LayoutRect{14, 15, 120, 15}));
    EXPECT_EQ(g.ClientWidth, 120 + 28);
    EXPECT_EQ(g.ClientHeight, 15 + 26 + 19 + 30);
    EXPECT_EQ(g.Buttons[mbOK], (LayoutRect{(148 - 88) / 2, 15 + 15 + 19, 88, 26}));
}

TEST(LayOutMsgBox, TextTallerThanTheIconSetsTheBlockHeight) {
    MsgBoxMeasures m = WorkedExample();
    m.TextHeight = 75;
    // Text of 75 is taller than the 32 icon, so the block height and everything below it follow
    // the text.
    const MsgBoxGeometry g = LayOutMsgBox(m);
    EXPECT_EQ(g.BlockHeight, 75);
    EXPECT_EQ(g.Label.Height, 75);
    EXPECT_EQ(g.Buttons[mbOK].Top, 75 + 15 + 19);
    EXPECT_EQ(g.ClientHeight, 75 + 26 + 19 + 30);
}

TEST(LayOutMsgBox, NoButtonsStillReservesTheButtonRow) {
    MsgBoxMeasures m = WorkedExample();
    m.Buttons = {};
    // With no buttons, the group width is 0 and the block sets the width. The 26-pixel button row
    // still counts in the height, which stays 107.
    const MsgBoxGeometry g = LayOutMsgBox(m);
    EXPECT_EQ(g.ButtonGroupWidth, 0);
    EXPECT_EQ(g.ClientWidth, 170 + 28);
    EXPECT_EQ(g.ClientHeight, 107);
}

TEST(LayOutMsgBox, RowOfButtonsSharesTheWidestCachedCaption) {
    MsgBoxMeasures m = WorkedExample();
    m.Buttons = {mbYes, mbNo, mbCancel};
    m.CaptionWidths = {20, 120, 0, 500, 0, 0, 30, 0};  // Abort's 500 is not in the set
    // The width is the largest of the minimum 88 and the cached widths of Yes 20, No 120 and
    // Cancel 30, which is 120. The cached 500 of Abort is ignored because Abort is not shown.
    const MsgBoxGeometry g = LayOutMsgBox(m);
    EXPECT_EQ(g.ButtonWidth, 120);
    EXPECT_EQ(g.ButtonGroupWidth, 3 * 120 + 2 * 7);
    // The group is wider than the block, so it sets the client width.
    EXPECT_EQ(g.ClientWidth, 374 + 28);
    const int top = 32 + 15 + 19;
    // Group 374 in client 402 leaves (402 - 374) / 2 = 14, the margin. Each further button moves
    // right by 120 + 7.
    EXPECT_EQ(g.Buttons[mbYes], (LayoutRect{14, top, 120, 26}));
    EXPECT_EQ(g.Buttons[mbNo], (LayoutRect{14 + 127, top, 120, 26}));
    EXPECT_EQ(g.Buttons[mbCancel], (LayoutRect{14 + 254, top, 120, 26}));
}

TEST(LayOutMsgBox, OddLeftoverOfTheButtonRowRoundsDown) {
    MsgBoxMeasures m = WorkedExample();
    m.TextWidth = 121;  // client 199, group 88: (199 - 88) / 2 = 55
    EXPECT_EQ(LayOutMsgBox(m).Buttons[mbOK].Left, 55);
}

TEST(TMsgBoxButtons, BitsFollowTheCreationOrder) {
    // Each kind owns one bit, in the order Yes, No, OK, Abort, Replace, Ingore, Cancel, Retry. So
    // Yes and No give 0x03, OK gives 0x04, and Retry (bit 7) with Ignore (bit 5) gives 0xA0.
    EXPECT_EQ((TMsgBoxButtons{mbYes, mbNo}).Bits(), 0x03);
    EXPECT_EQ((TMsgBoxButtons{mbOK}).Bits(), 0x04);
    EXPECT_EQ((TMsgBoxButtons{mbRetry, mbIgnore}).Bits(), 0xA0);
    EXPECT_EQ(TMsgBoxButtons::FromBits(0xFF).Count(), 8);
    EXPECT_EQ(TMsgBoxButtons{}.Count(), 0);
}

}  // namespace
