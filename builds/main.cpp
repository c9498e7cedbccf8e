// The program's main block, compiled into each deliverable with its package configuration: the
// application object, the key-text check, the main window, the message loop, and the shutdown
// in order.
#include <QApplication>
#include <QPointer>
#include <iostream>

#include "DeliverableConfigs.h"
#include "Forms.h"
#include "MainFrm.h"
#include "ProgramStart.h"

int main() {
    // The program takes no command line; Qt still wants a name for the process.
    int argc = 1;
    char name[] = "brindle";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // A wrong key text would lock the sectors it writes: without a sound one, no window.
    const auto config = StartupPackageConfig(BuiltPackageConfig(), KeyTextCheckItem(), std::cerr);
    if (!config) return 1;

    const QPointer<TMainForm> mainForm = platform::CreateForm<TMainForm>(*config);
    mainForm->show();
    const int result = app.exec();

    // Closing the window asks for its free through the loop, which may end before it gets
    // there. Freed here then, the same way: the watcher first, then the link.
    if (mainForm) mainForm->Free();
    return result;
}
