// The program start up to the main window: the deliverable's configuration completed with the
// key text from the settings file, and checked before any window or reader sees it.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "PackageConfig.h"

// Build with its CipherKeyText read from SettingsFilePath(), where it must stand in one line of
// the setting's form (ReadCipherKeyText), and checked against CheckItem and Build's key list
// (CheckKeyText). When it fails, the operator is told what is wrong and which file to fix, in
// an error dialog and as one line on Errors, and there is nothing to start.
// GUI thread, with the QApplication in place; blocks until the dialog is closed.
std::optional<TPackageConfig> StartupPackageConfig(const TPackageConfig& Build,
                                                   const std::string& CheckItem,
                                                   std::ostream& Errors);
