// The serial-port form: the group of controls that finds the reader's serial port by scanning
// the port names, lets the operator stop the scan, and closes the port again. It owns the
// window's one reader link. The main window derives from it and wraps the open and close
// handlers.
#pragma once

#include <QGroupBox>
#include <memory>

#include "BasicFrm.h"
#include "CommObjClas.h"

class TBasicCommForm : public TBasicForm {
    Q_OBJECT
public:
    // Builds the controls with their design values; create through platform::CreateForm.
    TBasicCommForm();
    ~TBasicCommForm() override;

    // Event handlers, bound by name; GUI thread. A derived form that overrides one takes the
    // event over and calls this class's handler as its inherited step.

    // Frees the link, which closes a port still open (blocks for its close signal).
    virtual void FormDestroy(QObject* Sender);
    // The port scan: tries com1 .. com15 over and over until a port opens and the reader
    // answers the probe, or the operator asks to stop. Processes window messages after every
    // failed attempt, so other handlers of the form run inside it. Blocks for every probe and
    // every close signal (one attempt each). An exception from the link passes on after the
    // scan's closing steps have run.
    virtual void btnOpenCommClick(QObject* Sender);
    // Asks the running scan to stop before its next port.
    virtual void btnStopOpeningClick(QObject* Sender);
    // Closes the port (blocks for the close signal) with the hourglass shown.
    virtual void btnStopCommClick(QObject* Sender);
    // Closes an open port first (by clicking btnStopComm), then the base form's close.
    void FormClose(QObject* Sender, platform::TCloseAction& Action) override;

    QGroupBox* grpCommConfig;
    platform::TButton* btnOpenComm;
    platform::TButton* btnStopComm;
    platform::TButton* btnStopOpening;
    platform::TLabel* lblComStatTips;

protected:
    // Disables the stop and close buttons; the open button keeps its state.
    void PrepareShow() override;
    // Creates the link (no port open, retry count 3) and clears both flags.
    void InitForm() override;

    // The window's reader link: created by InitForm, freed by FormDestroy.
    std::unique_ptr<TCommClass> FComm;
    // Stop request for the running scan; cleared at the start of every scan.
    bool FStopOpening = false;
    // True from a scan that found the reader until btnStopCommClick closes the port.
    bool FCommOpened = false;
};
