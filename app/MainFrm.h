// The main window: the serial-port form plus the start and stop of automatic preparation. While
// it runs, the card watcher reports every newly laid card and the window prepares it with the
// card job, on the GUI thread, one card at a time.
#pragma once

#include <memory>
#include <string>

#include "AutoFindCard.h"
#include "BasicCommFrm.h"
#include "PackageConfig.h"
#include "QtGuiThread.h"

class TMainForm : public TBasicCommForm {
    Q_OBJECT
public:
    // Builds the window for the deliverable's configuration (the program passes the one that
    // passed the start-up check, tests one of their choice); create through platform::CreateForm.
    // GUI thread, with the QApplication in place.
    explicit TMainForm(const TPackageConfig& Config);
    ~TMainForm() override;

    // Event handlers, bound by name; GUI thread.

    // The port scan, then the start button (and the hidden job button) follow its outcome.
    void btnOpenCommClick(QObject* Sender) override;
    // Stops automatic preparation when it runs, disables the start button, then closes the port.
    // Blocks until the watcher is between polls, then for the close signal.
    void btnStopCommClick(QObject* Sender) override;
    // Frees the watcher (waits for its thread), then the link.
    void FormDestroy(QObject* Sender) override;
    // Starts or stops automatic preparation, by btnStartInit's Tag (0 stopped, 1 running). The
    // first start creates the watcher and opens the port through it; stopping blocks until the
    // watcher is between polls.
    virtual void btnStartInitClick(QObject* Sender);
    // The card job: prepares every package sector of the card on the reader and reports the
    // outcome. Blocks for each reader command and for the message the operator must dismiss.
    // Throws what the link throws (a command on a port that is gone) and for a package number
    // that is not a decimal integer; nothing it has written is undone.
    virtual void btnInitCardClick(QObject* Sender);
    // The watcher's card-found event: runs the card job whatever the job button's state.
    // GUI thread, inside the watcher's hand-over; lets the job's exceptions out to the watcher.
    virtual void OnCardFound(TCardSerial Serial);

    // The list operation of the package configuration (see ::ExtractItem).
    static void ExtractItem(std::string& List, const std::string& Delim, int Index, bool Remove,
                            std::string& Item);

    platform::TButton* btnStartInit;
    platform::TButton* btnInitCard;

protected:
    // Disables the job button and sets the deliverable's title as the caption.
    void InitForm() override;
    // Makes the card watcher on the first start, on FComm and the GUI-thread call. Virtual so
    // that tests can put an instrumented watcher in its place.
    virtual std::unique_ptr<TAutoFindCardThrd> CreateCardWatcher();
    platform::GuiThread& GuiCall() { return FGui; }

private:
    const TPackageConfig FConfig;
    // The watcher's road to the GUI thread: a queued call into the Qt event loop. Declared
    // before FAutoFind, so that it outlives the watcher however the window goes.
    platform::QtGuiThread FGui;

protected:
    // The card watcher: null until the first start, then kept for the window's life.
    std::unique_ptr<TAutoFindCardThrd> FAutoFind;
};
