// The form layer: what the program's windows need from a desktop form library, on Qt Widgets.
//
// A form is built in two phases. Its constructors (base class first) make the controls and bind
// the events to handler functions; CreateForm then raises the create event, so that a create
// hook dispatched to the most derived class finds every control of the whole class line in
// place. Handlers are virtual member functions bound once, by the class that names them, so a
// derived class that overrides a handler takes the event over and calls the base's handler as
// its inherited step.
//
// Every handler the layer runs is counted as running on its form. A handler may process pending
// window messages (ProcessMessages), so a close request or a free can arrive while it is still
// on the stack; the form then stays open and usable, and the request is carried out once the
// last running handler of the form has returned. Nothing is destroyed under a running handler.
//
// Everything here is GUI thread only, except FormatSettings/SetFormatSettings.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

class QCloseEvent;
class QShowEvent;

namespace platform {

// What a close request does with the form once its close event has run.
enum TCloseAction {
    caNone,      // the form stays open
    caHide,      // hidden, kept for a later show (the default)
    caFree,      // hidden, then destroyed: destroy event first, then the object
    caMinimize,  // minimised, kept open
};

enum TCursor { crDefault, crHourGlass };

enum TPosition {
    poDesigned,       // where the form was put
    poDesktopCenter,  // centred on the desktop every time it is shown
};

// The process-wide date and time formats. Empty means the locale's own form. Nothing in the
// program formats dates itself; these fix the form of any date and time text shown.
struct TFormatSettings {
    std::string LongTimeFormat;
    std::string LongDateFormat;
    std::string DateSeparator;
    std::string TimeSeparator;
};

// Any thread; a copy taken under a lock.
TFormatSettings FormatSettings();
// Any thread; replaces all four settings for the rest of the process.
void SetFormatSettings(const TFormatSettings& Settings);

// Handles every window message that is pending now, then returns. Handlers of any form may run
// inside it, including the caller's own form's.
void ProcessMessages();

// The cursor shown over every window of the program, whatever the widget under the mouse.
void SetScreenCursor(TCursor Cursor);
TCursor ScreenCursor();

// The outer size of a form is given with its frame. The frame is the window manager's and is not
// known before the window is mapped (and never on the offscreen platform), so it is taken as a
// typical themed frame of the desktops the design was made on: a 4-pixel sizing border on each
// side and a 26-pixel caption.
inline constexpr int kFormFrameWidth = 8;
inline constexpr int kFormFrameHeight = 34;

class TForm;

// A push button with an integer tag and a click event. A real click (mouse, keyboard) runs the
// handler only while the button is enabled, inside the default exception handling; Click runs it
// from code whatever the button's state.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* Parent);

    // Runs the click handler as a click would, even when the button is disabled or hidden. An
    // exception from the handler passes to the caller.
    void Click();

    // The click event: bound by the form that owns the button (TForm::BindClick).
    std::function<void(QObject* Sender)> OnClick;
    // Free for the program's own use; 0 after creation.
    int Tag = 0;

private:
    void RunClick(bool guarded);
};

// A static text whose size follows its caption (the left and top edges stay where they are).
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* Parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString& Caption);

signals:
    // After every SetCaption, with the new caption.
    void CaptionChanged(const QString& Caption);
};

// The base of every form of the program: a top-level window.
class TForm : public QWidget {
    Q_OBJECT
public:
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // Destroys the form: raises the destroy event, then deletes the object. While a handler of
    // the form is running this is deferred until the last one has returned (and done through a
    // queued call, so that no caller's frame outlives the object). Use this, or the close action
    // caFree, rather than delete or deleteLater: neither reaches the destroy event.
    void Free();

    // True while any handler of this form runs (a create, show, close or destroy event, or a
    // click of one of its buttons).
    bool HandlerRunning() const { return running_ > 0; }

    void SetOuterSize(int Width, int Height);
    QSize OuterSize() const;

    // Applied each time the form is shown.
    TPosition Position = poDesigned;

    // The form's events. Bound once by the form classes, to their virtual handlers.
    std::function<void(QObject* Sender)> OnCreate;
    std::function<void(QObject* Sender)> OnShow;
    std::function<void(QObject* Sender, TCloseAction& Action)> OnClose;
    std::function<void(QObject* Sender)> OnDestroy;

protected:
    // Builds the window only; no event is raised. Forms are created through CreateForm.
    TForm();

    // Binds the button's click to a handler of this form, dispatched to the most derived
    // override when the click comes.
    template <class F>
    void BindClick(TButton* Button, void (F::*Handler)(QObject* Sender)) {
        static_assert(std::is_base_of_v<TForm, F>);
        F* self = static_cast<F*>(this);
        Button->OnClick = [self, Handler](QObject* Sender) { (self->*Handler)(Sender); };
    }

    // A form event bound to a handler of this form, dispatched to the most derived override.
    template <class F, class... Args>
    std::function<void(Args...)> Bind(void (F::*Handler)(Args...)) {
        static_assert(std::is_base_of_v<TForm, F>);
        F* self = static_cast<F*>(this);
        return [self, Handler](Args... args) { (self->*Handler)(std::forward<Args>(args)...); };
    }

    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    friend class TButton;
    template <class F, class... Args>
    friend F* CreateForm(Args&&... args);

    class HandlerScope;

    // Runs Handler counted as a handler of this form; guarded: inside the default exception
    // handling (returns false when it threw), else the exception passes on.
    bool RunHandler(const std::function<void()>& Handler, bool Guarded);
    void HandlersReturned();
    void RaiseCreate();
    void RaiseDestroy();
    void PostFree();
    void CentreOnDesktop();

    int running_ = 0;
    bool destroying_ = false;
    TCloseAction pendingAction_ = caNone;  // a close waiting for the handlers; caNone: none
    bool closeApproved_ = false;
    bool freePending_ = false;
};

// Creates a form of class F: constructs it (controls and bindings of every class of its line),
// then raises its create event. The form is not shown. GUI thread only; throws what a
// constructor throws (an exception of the create event is shown, and the form is kept).
template <class F, class... Args>
F* CreateForm(Args&&... args) {
    static_assert(std::is_base_of_v<TForm, F>);
    F* form = new F(std::forward<Args>(args)...);
    static_cast<TForm*>(form)->RaiseCreate();
    return form;
}

}  // namespace platform
