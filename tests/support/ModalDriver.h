// Answers the modal dialogs that code under test opens, and records what each one showed, so a
// test can say "exactly one message, text X" and go on without anyone at the keyboard.
// Works with any QDialog: QMessageBox, or a dialog whose message is a QLabel named "Message".
// GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QObject;

struct ShownDialog {
    QString caption;
    QString text;
    QPointer<QWidget> dialog;  // null once the dialog has been freed
};

class ModalDriver {
public:
    // What to do with one dialog; it runs while the dialog is open and should close it.
    using Handler = std::function<void(QWidget& dialog)>;

    // Starts watching. Dialogs without a queued handler are answered with Enter.
    ModalDriver();
    ~ModalDriver();
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // The next dialog that opens goes to handler (handlers are used in the order queued).
    void Then(Handler handler);

    const std::vector<ShownDialog>& Shown() const { return shown_; }

    // Ready-made answers.
    static Handler PressEnter();
    static Handler PressEscape();
    static Handler Click(const QString& buttonName);  // the button's object name

    // Sends one key press and release to the dialog's focused control (the dialog itself
    // when nothing in it has the focus), as the keyboard would.
    static void SendKey(QWidget& dialog, int key, Qt::KeyboardModifiers modifiers = {});
    // Clicks the child button with the given object name with the mouse.
    static void ClickButton(QWidget& dialog, const QString& buttonName);

private:
    void Tick();
    void Schedule();

    std::unique_ptr<QObject> context_;
    std::deque<Handler> queue_;
    std::vector<ShownDialog> shown_;
    QPointer<QWidget> lastHandled_;
    int ticksSinceHandled_ = 0;
};
