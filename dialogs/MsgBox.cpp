// The message dialog: built in code for each message, shown modally, freed when it closes.
#include "MsgBox.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <stdexcept>

#include "Beep.h"
#include "Clipboard.h"
#include "HandlerGuard.h"
#include "MessageFont.h"

const std::array<const char*, kMsgBoxButtonKinds> MsgBoxButtonNames = {
    "Yes", "No", "OK", "Abort", "Replace", "Ingore", "Cancel", "Retry"};

std::array<std::int32_t, kMsgBoxButtonKinds> CaptionWidthCache{};

namespace {

// The program's string table: dialog and button captions by id.
QString LoadStr(int id) {
    struct Entry {
        int id;
        const char* text;
    };
    static constexpr Entry kTable[] = {
        {65251, "警告"}, {65252, "错误"}, {65253, "提示"}, {65254, "确认"},
        {65255, "是"},   {65256, "否"},   {65257, "取消"}, {65258, "确认"},
        {65259, "终止"}, {65260, "忽略"}, {65261, "覆盖"}, {65262, "重试"},
    };
    for (const Entry& e : kTable)
        if (e.id == id) return QString::fromUtf8(e.text);
    return {};
}

struct DlgTypeInfo {
    int captionId;  // 0: the application's title
    bool hasIcon;
    QStyle::StandardPixmap icon;
};

// Qt's standard message-box icons stand in for the desktop's exclamation, hand, asterisk and
// question icons.
constexpr DlgTypeInfo kDlgTypes[] = {
    {65251, true, QStyle::SP_MessageBoxWarning},
    {65252, true, QStyle::SP_MessageBoxCritical},
    {65253, true, QStyle::SP_MessageBoxInformation},
    {65254, true, QStyle::SP_MessageBoxQuestion},
    {0, false, QStyle::SP_CustomBase},
};

struct ButtonInfo {
    int captionId;
    int modalResult;
};

constexpr ButtonInfo kButtons[kMsgBoxButtonKinds] = {
    {65255, mrYes},     {65256, mrNo},     {65258, mrOk},     {65259, mrAbort},
    {65261, mrReplace}, {65260, mrIgnore}, {65257, mrCancel}, {65262, mrRetry},
};

constexpr std::uint16_t kVkC = 67;

// The virtual-key code of a letter or digit key; nothing here looks at other keys.
std::uint16_t VirtualKeyOf(const QKeyEvent& event) {
    const int key = event.key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<std::uint16_t>(key);
    return 0;
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers) {
    TShiftState state = 0;
    if (modifiers & Qt::ShiftModifier) state |= ssShift;
    if (modifiers & Qt::AltModifier) state |= ssAlt;
    if (modifiers & Qt::ControlModifier) state |= ssCtrl;
    return state;
}

int DefaultButtonOf(TMsgBoxButtons buttons) {
    for (int bit : {mbOK, mbYes, mbReplace, mbRetry})
        if (buttons.Contains(bit)) return bit;
    return -1;
}

int CancelButtonOf(TMsgBoxButtons buttons) {
    for (int bit : {mbCancel, mbNo, mbOK})
        if (buttons.Contains(bit)) return bit;
    return -1;
}

QRect ToQRect(const LayoutRect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); }

}  // namespace

TMessageForm::TMessageForm(QWidget* AOwner) : QDialog(AOwner) {
    if (const std::optional<QFont> font = platform::MessageFont()) setFont(*font);
}

void TMessageForm::HandleKeyDown(QObject* /*Sender*/, std::uint16_t& Key, TShiftState Shift) {
    if (Key != kVkC || (Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl) return;
    // The beep comes first so that it sounds also when the copy fails.
    platform::Beep();
    CopyToClipboard(BuildCopyText());
}

QString TMessageForm::BuildCopyText() const {
    const QString newLine = QStringLiteral("\r\n");
    const QString divider = QString(27, u'-') + newLine;
    QString buttons;
    for (const QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        buttons += button->text() + QStringLiteral("   ");
    // Accelerator marks are dropped from the button captions only.
    buttons.remove(u'&');
    const QString message = FMessage != nullptr ? FMessage->text() : QString();
    return divider + windowTitle() + newLine + divider + message + newLine + divider + buttons +
           newLine + divider;
}

void TMessageForm::CopyToClipboard(const QString& Text) {
    platform::Clipboard& clipboard = platform::CurrentClipboard();
    if (!clipboard.Open()) throw std::runtime_error("Cannot open clipboard");
    struct CloseOnExit {
        platform::Clipboard& clipboard;
        ~CloseOnExit() { clipboard.Close(); }
    } closer{clipboard};
    // The desktop this program comes from took 8-bit GB2312 text here, and the sizes quoted
    // for a copy (145 bytes for a one-button information box) count that form. The Linux
    // clipboard carries Unicode, so the text goes as it is and no conversion is needed.
    clipboard.SetText(Text);
}

void TMessageForm::reject() { done(mrCancel); }

bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) PreviewKey(watched, static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    // A press that a focused child let through has been previewed on its way to the child.
    const QWidget* focus = focusWidget();
    if (focus == nullptr || focus == this) PreviewKey(this, event);
    if (event->matches(QKeySequence::Cancel)) {
        // Esc presses the cancel button; without one it does nothing (QDialog would close).
        if (cancelButton_ != nullptr && cancelButton_->isEnabled()) cancelButton_->click();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A focused button takes Enter itself, so here no button has the focus: the default
        // button answers, and without one nothing does. QDialog would instead press a button
        // that held the focus earlier, which it keeps as default once the dialog has none.
        if (defaultButton_ != nullptr && defaultButton_->isEnabled()) defaultButton_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMessageForm::PreviewKey(QObject* sender, QKeyEvent* event) {
    std::uint16_t key = VirtualKeyOf(*event);
    const TShiftState shift = ShiftStateOf(event->modifiers());
    platform::RunGuarded([&] { HandleKeyDown(sender, key, shift); });
}

QPoint MeasureAvgCharSize(const QFontMetrics& Canvas) {
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return QPoint(Canvas.horizontalAdvance(letters) / 52, Canvas.height());
}

std::unique_ptr<TMessageForm> BuildMsgBox(const QString& Msg, TMsgBoxType DlgType,
                                          TMsgBoxButtons Buttons) {
    auto form = std::make_unique<TMessageForm>(nullptr);
    TMessageForm* const dialog = form.get();
    const DlgTypeInfo& type = kDlgTypes[DlgType <= mtCustom ? DlgType : mtCustom];

    // A fixed-size dialog frame: caption bar and close box only.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);

    // Measurements are taken in the dialog's own font, which its label and buttons inherit.
    const QFontMetrics canvas(dialog->font());
    const QPoint avg = MeasureAvgCharSize(canvas);

    MsgBoxMeasures m;
    m.AvgCharWidth = avg.x();
    m.AvgCharHeight = avg.y();
    m.HasIcon = type.hasIcon;
    m.Buttons = Buttons;
    for (int bit = 0; bit < kMsgBoxButtonKinds; ++bit) {
        if (!Buttons.Contains(bit)) continue;
        if (CaptionWidthCache[bit] == 0) {
            const QRect r =
                canvas.boundingRect(QRect(0, 0, 0, 0), Qt::TextSingleLine | Qt::TextShowMnemonic,
                                    LoadStr(kButtons[bit].captionId));
            CaptionWidthCache[bit] = r.width() + 8;
        }
        m.CaptionWidths[bit] = CaptionWidthCache[bit];
    }

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen != nullptr ? screen->size() : QSize();
    m.ScreenWidth = screenSize.width();
    m.ScreenHeight = screenSize.height();

    // The terminating zero character is measured with the text, as the program always did;
    // it leaves the label a little room, and an empty message still one line.
    const QRect text =
        canvas.boundingRect(QRect(0, 0, TextWrapWidth(m.ScreenWidth), 0),
                            Qt::TextWordWrap | Qt::TextExpandTabs, Msg + QChar(u'\0'));
    m.TextWidth = text.width();
    m.TextHeight = text.height();

    // The frame's extents are known once the native window exists.
    dialog->winId();
    if (const QWindow* window = dialog->windowHandle()) {
        const QMargins frame = window->frameMargins();
        m.FrameWidth = frame.left() + frame.right();
        m.FrameHeight = frame.top() + frame.bottom();
    }

    const MsgBoxGeometry g = LayOutMsgBox(m);
    dialog->setFixedSize(g.ClientWidth, g.ClientHeight);
    dialog->move(g.Left, g.Top);

    dialog->setWindowTitle(type.captionId != 0 ? LoadStr(type.captionId)
                                               : QGuiApplication::applicationDisplayName());

    if (type.hasIcon) {
        auto* image = new QLabel(dialog);
        image->setObjectName(QStringLiteral("Image"));
        image->setPixmap(dialog->style()
                             ->standardIcon(type.icon, nullptr, dialog)
                             .pixmap(kMsgBoxIconSize, kMsgBoxIconSize));
        image->setGeometry(ToQRect(g.Icon));
    }

    auto* label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("Message"));
    label->setTextFormat(Qt::PlainText);  // the message is shown as given, never as markup
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(Msg);
    label->setGeometry(ToQRect(g.Label));
    dialog->FMessage = label;

    const int defaultBit = DefaultButtonOf(Buttons);
    const int cancelBit = CancelButtonOf(Buttons);
    QPushButton* first = nullptr;
    for (int bit = 0; bit < kMsgBoxButtonKinds; ++bit) {
        if (!Buttons.Contains(bit)) continue;
        auto* button = new QPushButton(LoadStr(kButtons[bit].captionId), dialog);
        if (first == nullptr) first = button;
        button->setObjectName(QString::fromLatin1(MsgBoxButtonNames[bit]));
        // Enter presses the focused button; Qt does so for auto-default buttons only.
        button->setAutoDefault(true);
        if (bit == defaultBit) {
            button->setDefault(true);
            dialog->defaultButton_ = button;
        }
        if (bit == cancelBit) dialog->cancelButton_ = button;
        button->setGeometry(ToQRect(g.Buttons[bit]));
        const int result = kButtons[bit].modalResult;
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, result] { dialog->done(result); });
        button->installEventFilter(dialog);
    }
    // The dialog opens with the focus on its first button, the first control in tab order, as
    // on the desktop it comes from; left alone, Qt would focus the default button instead.
    if (first != nullptr) first->setFocus();
    return form;
}

int ShowMsgBox(const QString& Msg, const QString& Caption, TMsgBoxButtons Buttons,
               TMsgBoxType DlgType) {
    // Owned here for the whole modal run, so the dialog is freed however showing ends.
    const std::unique_ptr<TMessageForm> form = BuildMsgBox(Msg, DlgType, Buttons);
    if (!Caption.isEmpty()) form->setWindowTitle(Caption);
    // BuildMsgBox placed the dialog at the screen's centre already.
    return form->exec();
}

void ShowInfoBox(const QString& Msg) { ShowMsgBox(Msg, QString(), {mbOK}, mtInformation); }
