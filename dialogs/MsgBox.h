// The program's own modal message box: caption and standard icon by dialog type, the message
// word-wrapped beside the icon, a centred row of buttons from a fixed set of eight, every size
// derived from the message font. Ctrl+C copies the dialog's content to the clipboard.
// Everything here runs on the GUI thread.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "MsgBoxLayout.h"

class QFontMetrics;
class QLabel;
class QPushButton;

enum TMsgBoxType : std::uint8_t {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,  // the application's title as caption, no icon
};

// The modal result with which a dialog closes: the pressed button's.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrReplace = 11,
};

// Component name of each button kind, by bit ("Ingore" is the name the program has always used).
extern const std::array<const char*, kMsgBoxButtonKinds> MsgBoxButtonNames;

// Caption width + 8 per button kind, measured the first time a dialog shows that kind and kept
// for the rest of the run whatever font later dialogs have; 0 = not measured yet. GUI thread.
extern std::array<std::int32_t, kMsgBoxButtonKinds> CaptionWidthCache;

// The key-down shift state: which of Shift, Alt and Ctrl are held.
enum TShiftFlag : std::uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = std::uint8_t;

class TMessageForm : public QDialog {
    Q_OBJECT

public:
    // A bare dialog form in the desktop's message font, or in the default font when that
    // cannot be had. Not shown.
    explicit TMessageForm(QWidget* AOwner = nullptr);

    // The message label; set by BuildMsgBox.
    QLabel* FMessage = nullptr;

    // The key-down handler: Ctrl+C (neither Shift nor Alt) beeps and copies the dialog's text.
    // Leaves Key unchanged. Throws what CopyToClipboard throws.
    void HandleKeyDown(QObject* Sender, std::uint16_t& Key, TShiftState Shift);

    // The dialog's current caption, message and button captions framed by dividers, lines
    // ended by CR LF.
    QString BuildCopyText() const;

    // Replaces the clipboard's content with Text. Throws std::runtime_error("Cannot open
    // clipboard") when the clipboard cannot be claimed; it is then left as it was.
    void CopyToClipboard(const QString& Text);

    // The button that Enter presses while no button has the focus (a focused button takes
    // Enter itself), and the one that Esc presses; null when there is none.
    QPushButton* DefaultButton() const { return defaultButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

    // Closing the window by its frame gives mrCancel, as on the desktop the program comes from.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend std::unique_ptr<TMessageForm> BuildMsgBox(const QString& Msg, TMsgBoxType DlgType,
                                                     TMsgBoxButtons Buttons);

    // Hands a key press to HandleKeyDown before the focused control sees it (the press goes on
    // to the control afterwards); what the handler throws is shown, never passed to Qt.
    void PreviewKey(QObject* sender, QKeyEvent* event);

    QPushButton* defaultButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// X: the average width of the 52 letters A-Z a-z (remainder dropped), Y: the text height.
QPoint MeasureAvgCharSize(const QFontMetrics& Canvas);

// A new dialog for Msg, laid out, filled and positioned at the screen's centre, not shown.
std::unique_ptr<TMessageForm> BuildMsgBox(const QString& Msg, TMsgBoxType DlgType,
                                          TMsgBoxButtons Buttons);

// Shows a dialog modally and returns the modal result it closed with. A non-empty Caption
// replaces the type's caption. The dialog is freed whatever happens; a failure passes on.
// Blocks in a nested event loop until the dialog closes.
int ShowMsgBox(const QString& Msg, const QString& Caption, TMsgBoxButtons Buttons,
               TMsgBoxType DlgType);

// The program's message call: an information dialog with the one button "确认". Returns once
// the operator has closed it.
void ShowInfoBox(const QString& Msg);
