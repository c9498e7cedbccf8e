// The arithmetic of the message dialog's layout, apart from any widget: from the measured
// character, text and caption sizes it gives every distance and rectangle of the dialog, so
// the geometry can be checked exactly without a window.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

// The eight buttons, by bit number: the order of creation, left to right.
enum TMsgBoxBtn : std::uint8_t {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbAbort = 3,
    mbReplace = 4,
    mbIgnore = 5,
    mbCancel = 6,
    mbRetry = 7,
};

inline constexpr int kMsgBoxButtonKinds = 8;

// A set of buttons, one bit each, in one byte.
class TMsgBoxButtons {
public:
    constexpr TMsgBoxButtons() = default;
    constexpr TMsgBoxButtons(std::initializer_list<TMsgBoxBtn> buttons) {
        for (TMsgBoxBtn b : buttons) bits_ = static_cast<std::uint8_t>(bits_ | (1u << b));
    }
    static constexpr TMsgBoxButtons FromBits(std::uint8_t bits) {
        TMsgBoxButtons set;
        set.bits_ = bits;
        return set;
    }

    constexpr bool Contains(int bit) const { return bit >= 0 && bit < 8 && (bits_ >> bit) & 1u; }
    constexpr std::uint8_t Bits() const { return bits_; }
    constexpr int Count() const {
        int n = 0;
        for (int bit = 0; bit < kMsgBoxButtonKinds; ++bit) n += Contains(bit) ? 1 : 0;
        return n;
    }
    friend constexpr bool operator==(TMsgBoxButtons, TMsgBoxButtons) = default;

private:
    std::uint8_t bits_ = 0;
};

// Number × Numerator / Denominator through a 64-bit product, rounded to the nearest integer
// with halves going away from zero. Gives -1 when Denominator is 0 or the result does not
// fit in 32 bits, as the desktop routine it stands in for does.
int MulDiv(int Number, int Numerator, int Denominator);

struct LayoutRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    friend constexpr bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// What was measured for one dialog.
struct MsgBoxMeasures {
    int AvgCharWidth = 0;  // of the dialog's font
    int AvgCharHeight = 0;
    int TextWidth = 0;  // the message, word-wrapped in TextWrapWidth(ScreenWidth)
    int TextHeight = 0;
    bool HasIcon = false;
    TMsgBoxButtons Buttons;
    // Caption width + 8 per button kind, as cached; only the entries of Buttons are read.
    std::array<int, kMsgBoxButtonKinds> CaptionWidths{};
    int ScreenWidth = 0;
    int ScreenHeight = 0;
    int FrameWidth = 0;  // outer size minus client size: frame and caption bar
    int FrameHeight = 0;
};

// Every distance and rectangle of one dialog, in pixels; rectangles are in client coordinates,
// Left/Top is the outer position on the screen.
struct MsgBoxGeometry {
    int HorzMargin = 0;
    int VertMargin = 0;
    int HorzSpacing = 0;
    int VertSpacing = 0;
    int ButtonWidth = 0;
    int ButtonHeight = 0;
    int ButtonSpacing = 0;
    int BlockWidth = 0;
    int BlockHeight = 0;
    int ButtonGroupWidth = 0;
    int ClientWidth = 0;
    int ClientHeight = 0;
    int Left = 0;
    int Top = 0;
    LayoutRect Icon;  // meaningful only with an icon
    LayoutRect Label;
    std::array<LayoutRect, kMsgBoxButtonKinds> Buttons{};  // by bit; only those present
};

inline constexpr int kMsgBoxIconSize = 32;

// The width of the rectangle in which the message is wrapped: half the screen.
constexpr int TextWrapWidth(int ScreenWidth) { return ScreenWidth / 2; }

// The dialog's layout from its measurements. Pure; never throws.
MsgBoxGeometry LayOutMsgBox(const MsgBoxMeasures& m);
