// The form layer on Qt Widgets: events, deferred close and free, cursor, formats, fonts.
#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QShowEvent>
#include <mutex>

#include "HandlerGuard.h"

namespace platform {
namespace {

std::mutex& FormatLock() {
    static std::mutex lock;
    return lock;
}

TFormatSettings& Formats() {
    static TFormatSettings settings;
    return settings;
}

// Whether the hourglass is ours on Qt's override stack; the screen cursor is one value, not a
// stack, so it is pushed once and popped once.
bool g_hourGlass = false;

// The forms are designed in "宋体", a Song face that Linux desktops do not carry under that
// name: point it at an installed Song/Ming face, or a CJK sans-serif failing that.
void InstallFontSubstitutions() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    const QStringList families = QFontDatabase::families();
    QStringList substitutes;
    for (const char* candidate : {"AR PL UMing CN", "WenQuanYi Micro Hei"}) {
        if (families.contains(QString::fromUtf8(candidate))) substitutes << candidate;
    }
    if (!substitutes.isEmpty()) QFont::insertSubstitutions(QStringLiteral("宋体"), substitutes);
}

}  // namespace

TFormatSettings FormatSettings() {
    std::lock_guard guard(FormatLock());
    return Formats();
}

void SetFormatSettings(const TFormatSettings& Settings) {
    std::lock_guard guard(FormatLock());
    Formats() = Settings;
}

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void SetScreenCursor(TCursor Cursor) {
    if (Cursor == crHourGlass && !g_hourGlass) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        g_hourGlass = true;
    } else if (Cursor == crDefault && g_hourGlass) {
        QGuiApplication::restoreOverrideCursor();
        g_hourGlass = false;
    }
}

TCursor ScreenCursor() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor ? crHourGlass : crDefault;
}

// ---- TButton ----

TButton::TButton(QWidget* Parent) : QPushButton(Parent) {
    connect(this, &QPushButton::clicked, this, [this] { RunClick(true); });
}

void TButton::Click() { RunClick(false); }

void TButton::RunClick(bool guarded) {
    if (!OnClick) return;
    // Copied: the handler may rebind the event while it runs.
    auto handler = OnClick;
    auto run = [this, &handler] { handler(this); };
    if (auto* form = qobject_cast<TForm*>(window())) {
        form->RunHandler(run, guarded);
    } else if (guarded) {
        RunGuarded(run);
    } else {
        run();
    }
}

// ---- TLabel ----

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) {}

void TLabel::SetCaption(const QString& Caption) {
    setText(Caption);
    adjustSize();
    emit CaptionChanged(Caption);
}

// ---- TForm ----

// Counts a running handler; when the last one of the form returns, what was asked of the form
// meanwhile is carried out.
class TForm::HandlerScope {
public:
    explicit HandlerScope(TForm& form) : form_(form) { ++form_.running_; }
    ~HandlerScope() {
        if (--form_.running_ == 0) form_.HandlersReturned();
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    TForm& form_;
};

TForm::TForm() : QWidget(nullptr, Qt::Window) {
    InstallFontSubstitutions();
    // The design's form colour is the button face, not the window background.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

TForm::~TForm() = default;

bool TForm::RunHandler(const std::function<void()>& Handler, bool Guarded) {
    HandlerScope scope(*this);
    if (!Guarded) {
        Handler();
        return true;
    }
    bool ok = false;
    // The error box opens inside the scope: its own message loop must not free the form.
    RunGuarded([&] {
        Handler();
        ok = true;
    });
    return ok;
}

void TForm::HandlersReturned() {
    if (destroying_) return;
    const TCloseAction action = pendingAction_;
    pendingAction_ = caNone;
    switch (action) {
        case caHide:
        case caFree:
            closeApproved_ = true;
            close();
            closeApproved_ = false;
            if (action == caFree) freePending_ = true;
            break;
        case caMinimize:
            showMinimized();
            break;
        case caNone:
            break;
    }
    if (freePending_) {
        freePending_ = false;
        PostFree();
    }
}

void TForm::PostFree() {
    // Queued, so that the caller's frames (a button's click emission, the close event) are gone
    // before the object is; dropped if the form is deleted first.
    QMetaObject::invokeMethod(
        this, [this] { Free(); }, Qt::QueuedConnection);
}

void TForm::RaiseCreate() {
    RunHandler(
        [this] {
            if (OnCreate) OnCreate(this);
        },
        true);
}

void TForm::RaiseDestroy() {
    destroying_ = true;
    RunHandler(
        [this] {
            if (OnDestroy) OnDestroy(this);
        },
        true);
}

void TForm::Free() {
    if (destroying_) return;
    if (running_ > 0) {
        freePending_ = true;
        return;
    }
    RaiseDestroy();
    delete this;
}

void TForm::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // The window system's own show events (restoring from minimised) are not shows of the form.
    if (Event->spontaneous()) return;
    if (Position == poDesktopCenter) CentreOnDesktop();
    RunHandler(
        [this] {
            if (OnShow) OnShow(this);
        },
        true);
}

void TForm::closeEvent(QCloseEvent* Event) {
    if (closeApproved_) {
        Event->accept();
        return;
    }
    // A close already on its way, or a form being destroyed, takes no second request.
    if (destroying_ || pendingAction_ != caNone) {
        Event->ignore();
        return;
    }
    TCloseAction action = caHide;
    const bool handled = RunHandler(
        [this, &action] {
            if (OnClose) OnClose(this, action);
        },
        true);
    // A close event that failed leaves the form as it was.
    if (!handled || action == caNone) {
        Event->ignore();
        return;
    }
    if (running_ > 0) {
        // Asked from inside a running handler (it processed messages): the form stays open and
        // usable until that handler has returned.
        pendingAction_ = action;
        Event->ignore();
        return;
    }
    switch (action) {
        case caMinimize:
            Event->ignore();
            showMinimized();
            break;
        case caFree:
            Event->accept();
            PostFree();
            break;
        default:
            Event->accept();
            break;
    }
}

void TForm::SetOuterSize(int Width, int Height) {
    resize(Width - kFormFrameWidth, Height - kFormFrameHeight);
}

QSize TForm::OuterSize() const { return size() + QSize(kFormFrameWidth, kFormFrameHeight); }

void TForm::CentreOnDesktop() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect desktop = screen->virtualGeometry();
    const QSize outer = OuterSize();
    move(desktop.x() + (desktop.width() - outer.width()) / 2,
         desktop.y() + (desktop.height() - outer.height()) / 2);
}

}  // namespace platform
