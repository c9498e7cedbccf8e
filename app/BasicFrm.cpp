// The base form: design values, formats and font, and the hooks' events.
#include "BasicFrm.h"

#include <QFont>

TBasicForm::TBasicForm() {
    SetOuterSize(441, 321);
    setWindowTitle(QStringLiteral("BasicForm"));
    Position = platform::poDesktopCenter;
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    OnCreate = Bind(&TBasicForm::FormCreate);
    OnShow = Bind(&TBasicForm::FormShow);
    OnClose = Bind(&TBasicForm::FormClose);
}

void TBasicForm::FormCreate(QObject*) { InitForm(); }

void TBasicForm::FormShow(QObject*) { PrepareShow(); }

void TBasicForm::FormClose(QObject*, platform::TCloseAction& Action) { Action = platform::caFree; }

void TBasicForm::PrepareShow() {}

void TBasicForm::InitForm() {
    platform::TFormatSettings formats = platform::FormatSettings();
    formats.LongTimeFormat = "hh:nn:ss";
    formats.LongDateFormat = "yyyy-mm-dd";
    formats.DateSeparator = "-";
    formats.TimeSeparator = ":";
    platform::SetFormatSettings(formats);

    // In points, so the character height follows the screen's resolution (12 pixels at 96 dpi).
    // Qt has no character-set field: the face covers the GB2312 texts itself.
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    setFont(font);
}
