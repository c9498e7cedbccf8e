// Completing and checking the deliverable's configuration at start-up.
#include "ProgramStart.h"

#include <QString>

#include "KeyTextCheck.h"
#include "MsgBox.h"

std::optional<TPackageConfig> StartupPackageConfig(const TPackageConfig& Build,
                                                   const std::string& CheckItem,
                                                   std::ostream& Errors) {
    const std::string path = SettingsFilePath();
    const std::optional<std::string> text = ReadCipherKeyText(path);
    TPackageConfig config = Build;
    TKeyTextFault fault = TKeyTextFault::NoSettingsFile;
    if (text) {
        config.CipherKeyText = *text;
        fault = CheckKeyText(config, CheckItem);
    }
    if (fault == TKeyTextFault::None) return config;

    const std::string message = KeyTextFaultMessage(fault, path);
    Errors << message << std::endl;
    ShowMsgBox(QString::fromStdString(message), QString(), {mbOK}, mtError);
    return std::nullopt;
}
