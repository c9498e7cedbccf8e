// Finds the active modal dialog from a short timer and hands it to the next handler.
#include "ModalDriver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <utility>

namespace {

constexpr int kTickMs = 5;
// A dialog that is still open this long after its handler ran would hang the test.
constexpr int kStuckTicks = 3000 / kTickMs;

QString TextOf(QWidget& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) return box->text();
    if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("Message"))) return label->text();
    return {};
}

}  // namespace

ModalDriver::ModalDriver() : context_(std::make_unique<QObject>()) { Schedule(); }

ModalDriver::~ModalDriver() = default;

void ModalDriver::Then(Handler handler) { queue_.push_back(std::move(handler)); }

void ModalDriver::Schedule() {
    QTimer::singleShot(kTickMs, context_.get(), [this] { Tick(); });
}

void ModalDriver::Tick() {
    // Re-armed first: a handler may open a nested dialog, which the next tick must see while
    // this one is still running.
    Schedule();
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || !dialog->isVisible()) return;
    if (dialog == lastHandled_) {
        if (++ticksSinceHandled_ == kStuckTicks) {
            ADD_FAILURE() << "dialog \"" << TextOf(*dialog).toStdString()
                          << "\" stayed open after its handler";
            dialog->close();
        }
        return;
    }
    for (const ShownDialog& s : shown_)
        if (s.dialog == dialog) return;  // a handler further up the stack still owns it

    shown_.push_back({dialog->windowTitle(), TextOf(*dialog), dialog});
    Handler handler = PressEnter();
    if (!queue_.empty()) {
        handler = std::move(queue_.front());
        queue_.pop_front();
    }
    lastHandled_ = nullptr;
    handler(*dialog);
    lastHandled_ = dialog;
    ticksSinceHandled_ = 0;
}

ModalDriver::Handler ModalDriver::PressEnter() {
    return [](QWidget& dialog) { SendKey(dialog, Qt::Key_Return); };
}

ModalDriver::Handler ModalDriver::PressEscape() {
    return [](QWidget& dialog) { SendKey(dialog, Qt::Key_Escape); };
}

ModalDriver::Handler ModalDriver::Click(const QString& buttonName) {
    return [buttonName](QWidget& dialog) { ClickButton(dialog, buttonName); };
}

void ModalDriver::SendKey(QWidget& dialog, int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void ModalDriver::ClickButton(QWidget& dialog, const QString& buttonName) {
    auto* button = dialog.findChild<QAbstractButton*>(buttonName);
    if (button == nullptr) {
        ADD_FAILURE() << "no button " << buttonName.toStdString();
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}
