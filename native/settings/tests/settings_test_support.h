// What the settings tests share: one folder of the run with a copy of settings.dll and the test's
// settings.dat beside it, logging.dll and resource.dll registered under the component key, the channel
// "settings" written to a file of that folder (every level), and the registry key of the run below
// HKEY_LOCAL_MACHINE.
#pragma once

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "settings/settings_api.h"
#include "settings/xml/xml_accessor.h"

namespace settings_testing {

// The run's folder ("C:\...\dirlink_settings_<pid>\", ending in a backslash) and registry key
// ("SOFTWARE\DirlinkSettingsTest<pid>").
const std::string& RunFolder();
const std::string& RunKey();
// The settings path of a value below the run's key: "SOFTWARE/DirlinkSettingsTest<pid>/<rest>".
std::string SettingsPath(const std::string& rest);

// The exports of the settings.dll copy, loaded once per process.
struct Api {
  decltype(&Settings_Initialize) Initialize;
  decltype(&Settings_Initialize_MultiFile) InitializeMultiFile;
  decltype(&Settings_Initialize_Override) InitializeOverride;
  decltype(&Settings_Initialize_Override_And_MultiFile) InitializeOverrideAndMultiFile;
  decltype(&Settings_Deinitialize) Deinitialize;
  decltype(&Settings_Get) Get;
  decltype(&Settings_Enumerate) Enumerate;
  decltype(&Settings_Set_To_Registry) SetToRegistry;
  decltype(&Settings_Set_To_Override) SetToOverride;
  decltype(&Settings_Register_Modification_Callback) Register;
  decltype(&Settings_Unregister_Modification_Callback) Unregister;
};
const Api& Library();
// ResourceApi::SwitchLanguage of the registered resource.dll, the one settings.dll binds.
bool SwitchLanguage(const char* language);

// One line of the channel "settings": its level (1 to 6) and text.
struct LogLine {
  int level;
  std::string text;
};
// The lines written after it was made.
class LogWatch {
 public:
  LogWatch();
  std::vector<LogLine> Lines() const;

 private:
  std::size_t start_;
};

// The whole file, empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// The output of "reg.exe <arguments>".
std::string RunReg(const std::string& arguments);
std::string FullText(const Common::Error& error);
std::string HeadText(const Common::Error& error);

// True in a child run of this program (native_testing::RunSelf with kChildVariable).
bool IsChild();
inline constexpr char kChildVariable[] = "DIRLINK_SETTINGS_CHILD=1";

}  // namespace settings_testing
