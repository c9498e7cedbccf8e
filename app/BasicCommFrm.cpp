// The serial-port form: its controls, the port scan, its stop, and the close of the port.
#include "BasicCommFrm.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 15;
// One attempt per exchange while scanning: a port that opens but stays silent then costs one
// reply wait for the probe and one for the close signal.
constexpr int kScanRetries = 1;
constexpr int kRetries = 3;

// Runs the given steps when the enclosing block is left, however it is left.
template <class Steps>
class Finally {
public:
    explicit Finally(Steps steps) : steps_(std::move(steps)) {}
    ~Finally() { steps_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    Steps steps_;
};

}  // namespace

TBasicCommForm::TBasicCommForm() {
    SetOuterSize(435, 389);

    grpCommConfig = new QGroupBox(this);
    grpCommConfig->setGeometry(11, 8, 405, 105);

    // Made in tab order: open, close, stop opening (they stand open, stop opening, close).
    btnOpenComm = new platform::TButton(grpCommConfig);
    btnOpenComm->setText(QStringLiteral("打开串口"));
    btnOpenComm->setGeometry(14, 17, 101, 39);

    btnStopComm = new platform::TButton(grpCommConfig);
    btnStopComm->setText(QStringLiteral("关闭串口"));
    btnStopComm->setGeometry(271, 17, 101, 39);
    btnStopComm->setEnabled(false);

    btnStopOpening = new platform::TButton(grpCommConfig);
    btnStopOpening->setText(QStringLiteral("停止打开com口"));
    btnStopOpening->setGeometry(142, 17, 101, 39);

    setTabOrder(btnOpenComm, btnStopComm);
    setTabOrder(btnStopComm, btnStopOpening);

    lblComStatTips = new platform::TLabel(grpCommConfig);
    lblComStatTips->setText(QStringLiteral("串口状态提示"));
    lblComStatTips->setGeometry(19, 73, 90, 14);
    // The label keeps a font of its own whatever the form's font becomes.
    QFont tipsFont(QStringLiteral("宋体"));
    tipsFont.setPixelSize(14);
    tipsFont.setBold(true);
    lblComStatTips->setFont(tipsFont);
    QPalette tipsPalette = lblComStatTips->palette();
    tipsPalette.setColor(QPalette::WindowText, QColor(0x00, 0x80, 0x00));
    lblComStatTips->setPalette(tipsPalette);
    // On the form's button-face background a label would draw in the button-text colour.
    lblComStatTips->setForegroundRole(QPalette::WindowText);

    BindClick(btnOpenComm, &TBasicCommForm::btnOpenCommClick);
    BindClick(btnStopComm, &TBasicCommForm::btnStopCommClick);
    BindClick(btnStopOpening, &TBasicCommForm::btnStopOpeningClick);
    OnDestroy = Bind(&TBasicCommForm::FormDestroy);
}

TBasicCommForm::~TBasicCommForm() = default;

void TBasicCommForm::InitForm() {
    TBasicForm::InitForm();
    FComm = std::make_unique<TCommClass>();
    FStopOpening = false;
    FCommOpened = false;
}

void TBasicCommForm::PrepareShow() {
    TBasicForm::PrepareShow();
    btnStopOpening->setEnabled(false);
    btnStopComm->setEnabled(false);
}

void TBasicCommForm::FormDestroy(QObject*) { FComm.reset(); }

void TBasicCommForm::btnOpenCommClick(QObject*) {
    btnOpenComm->setEnabled(false);
    bool found = false;
    btnStopOpening->setEnabled(true);

    Finally closing([this, &found] {
        FComm->SetRetryCount(kRetries);
        btnStopOpening->setEnabled(false);
        if (found) {
            btnStopComm->setEnabled(true);
            btnOpenComm->setEnabled(false);
            FCommOpened = true;
        } else {
            btnOpenComm->setEnabled(true);
            btnStopComm->setEnabled(false);
        }
    });

    FStopOpening = false;
    FComm->SetRetryCount(kScanRetries);
    for (;;) {
        for (int n = kFirstPort; n <= kLastPort; ++n) {
            if (FStopOpening) {
                lblComStatTips->SetCaption(QStringLiteral("用户停止打开"));
                return;
            }
            const QString portName = QString::asprintf("com%d", n);
            lblComStatTips->SetCaption(QString("正在打开%1...").arg(portName));
            if (FComm->Open(portName.toStdString())) {
                if (FComm->CheckReader()) {
                    found = true;
                    lblComStatTips->SetCaption(QString("%1已打开...").arg(portName));
                    return;
                }
                // The window is served only between attempts; the stop button's click lands
                // here, and the silent port is closed before it takes effect.
                platform::ProcessMessages();
                FComm->Close();
            } else {
                platform::ProcessMessages();
            }
        }
    }
}

void TBasicCommForm::btnStopOpeningClick(QObject*) { FStopOpening = true; }

void TBasicCommForm::btnStopCommClick(QObject*) {
    btnStopComm->setEnabled(false);
    platform::SetScreenCursor(platform::crHourGlass);
    Finally closing([this] {
        btnOpenComm->setEnabled(true);
        btnStopOpening->setEnabled(false);
        platform::SetScreenCursor(platform::crDefault);
    });
    FComm->Close();
    lblComStatTips->SetCaption(QStringLiteral("串口已关闭"));
    FCommOpened = false;
}

void TBasicCommForm::FormClose(QObject* Sender, platform::TCloseAction& Action) {
    if (btnStopComm->isEnabled()) btnStopComm->Click();
    TBasicForm::FormClose(Sender, Action);
}
