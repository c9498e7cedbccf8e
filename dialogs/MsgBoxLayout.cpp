// The message dialog's layout: dialog units to pixels, block, button row, centring.
#include "MsgBoxLayout.h"

#include <algorithm>
#include <cstdint>
#include <limits>

int MulDiv(int Number, int Numerator, int Denominator) {
    if (Denominator == 0) return -1;
    const std::int64_t product = static_cast<std::int64_t>(Number) * Numerator;
    std::int64_t quotient = product / Denominator;
    const std::int64_t remainder = product % Denominator;
    // Division truncates toward zero; step one further away from zero when the dropped part
    // is half the divisor or more.
    if (2 * (remainder < 0 ? -remainder : remainder) >=
        (Denominator < 0 ? -static_cast<std::int64_t>(Denominator) : Denominator))
        quotient += ((product < 0) != (Denominator < 0)) ? -1 : 1;
    if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(quotient);
}

namespace {

// Dialog units: a quarter of the average character width, an eighth of its height.
int Horz(int units, const MsgBoxMeasures& m) { return MulDiv(units, m.AvgCharWidth, 4); }
int Vert(int units, const MsgBoxMeasures& m) { return MulDiv(units, m.AvgCharHeight, 8); }

}  // namespace

MsgBoxGeometry LayOutMsgBox(const MsgBoxMeasures& m) {
    MsgBoxGeometry g;
    g.HorzMargin = Horz(8, m);
    g.VertMargin = Vert(8, m);
    g.HorzSpacing = Horz(10, m);
    g.VertSpacing = Vert(10, m);
    g.ButtonWidth = Horz(50, m);
    for (int bit = 0; bit < kMsgBoxButtonKinds; ++bit)
        if (m.Buttons.Contains(bit)) g.ButtonWidth = std::max(g.ButtonWidth, m.CaptionWidths[bit]);
    g.ButtonHeight = Vert(14, m);
    g.ButtonSpacing = Horz(4, m);

    g.BlockWidth = m.TextWidth;
    g.BlockHeight = m.TextHeight;
    if (m.HasIcon) {
        g.BlockWidth += kMsgBoxIconSize + g.HorzSpacing;
        g.BlockHeight = std::max(g.BlockHeight, kMsgBoxIconSize);
    }

    const int count = m.Buttons.Count();
    g.ButtonGroupWidth = count == 0 ? 0 : count * g.ButtonWidth + (count - 1) * g.ButtonSpacing;

    // The button row keeps its height even when there is no button in it.
    g.ClientWidth = std::max(g.BlockWidth, g.ButtonGroupWidth) + 2 * g.HorzMargin;
    g.ClientHeight = g.BlockHeight + g.ButtonHeight + g.VertSpacing + 2 * g.VertMargin;

    g.Left = m.ScreenWidth / 2 - (g.ClientWidth + m.FrameWidth) / 2;
    g.Top = m.ScreenHeight / 2 - (g.ClientHeight + m.FrameHeight) / 2;

    if (m.HasIcon) g.Icon = {g.HorzMargin, g.VertMargin, kMsgBoxIconSize, kMsgBoxIconSize};
    g.Label = {g.HorzMargin + (g.BlockWidth - m.TextWidth), g.VertMargin, m.TextWidth,
               m.TextHeight};

    int x = (g.ClientWidth - g.ButtonGroupWidth) / 2;
    const int y = g.BlockHeight + g.VertMargin + g.VertSpacing;
    for (int bit = 0; bit < kMsgBoxButtonKinds; ++bit) {
        if (!m.Buttons.Contains(bit)) continue;
        g.Buttons[bit] = {x, y, g.ButtonWidth, g.ButtonHeight};
        x += g.ButtonWidth + g.ButtonSpacing;
    }
    return g;
}
