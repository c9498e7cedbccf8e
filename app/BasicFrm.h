// The base of the program's windows: the common look, the process-wide date and time formats,
// and the two hooks that derived forms override, one run when the form is created and one each
// time it is shown.
#pragma once

#include "Forms.h"

class TBasicForm : public platform::TForm {
    Q_OBJECT
public:
    // Builds the window with the design values; create through platform::CreateForm.
    TBasicForm();

    // Event handlers, bound by name: a derived form overrides one to take its event over and
    // calls this class's as its inherited step. GUI thread.
    virtual void FormCreate(QObject* Sender);
    virtual void FormShow(QObject* Sender);
    // Sets Action to caFree: a closed form is destroyed, never merely hidden.
    virtual void FormClose(QObject* Sender, platform::TCloseAction& Action);

protected:
    // The show hook: run on every show. Overrides call the inherited hook first.
    virtual void PrepareShow();
    // The create hook: run once, after the controls of every class of the line exist. Overrides
    // call the inherited hook first. Sets the formats and the form font.
    virtual void InitForm();
};
