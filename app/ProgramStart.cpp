// Completing and checking the deliverable's configuration at start-up.
#include "ProgramStart.h"

#include <QString>
#include <utility>

#include "KeyTextCheck.h"
#include "MsgBox.h"

namespace {

// The fault of a settings file that does not hold the key text in one line of its form; None
// when the text it holds is for CheckKeyText to judge.
TKeyTextFault SettingFault(TKeyTextLine Line) {
    switch (Line) {
        case TKeyTextLine::One:
        case TKeyTextLine::Missing:
            return TKeyTextFault::None;
        case TKeyTextLine::NotInForm:
            return TKeyTextFault::KeyTextNotInForm;
        case TKeyTextLine::MoreThanOne:
            return TKeyTextFault::MoreThanOneKeyText;
        case TKeyTextLine::NoFile:
            return TKeyTextFault::NoSettingsFile;
    }
    return TKeyTextFault::NoSettingsFile;
}

}  // namespace

std::optional<TPackageConfig> StartupPackageConfig(const TPackageConfig& Build,
                                                   const std::string& CheckItem,
                                                   std::ostream& Errors) {
    const std::string path = SettingsFilePath();
    TKeyTextSetting setting = ReadCipherKeyText(path);
    TPackageConfig config = Build;
    TKeyTextFault fault = SettingFault(setting.Line);
    if (fault == TKeyTextFault::None) {
        config.CipherKeyText = std::move(setting.Text);
        fault = CheckKeyText(config, CheckItem);
    }
    if (fault == TKeyTextFault::None) return config;

    const std::string message = KeyTextFaultMessage(fault, path);
    Errors << message << std::endl;
    ShowMsgBox(QString::fromStdString(message), QString(), {mbOK}, mtError);
    return std::nullopt;
}
