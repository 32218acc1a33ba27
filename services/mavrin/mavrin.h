// Vendor-wide application folders: where a program of the vendor's layout keeps its logs, data, binaries,
// configuration and run-time files. Folders use "/" separators throughout.
//
//   auto locate = mavrin::Path("Quenlor", "CurlCaCertificates");
//   auto bundle = locate("data", "cert_bundle.pem");   // <common application
//   data>/Quenlor/CurlCaCertificates/...
//
// With MAVRIN set (and not empty) every kind lies in that one folder. A missing base folder is created
// (mode 0755) with its parents.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace mavrin {

// The machine's common application data folder; empty when the shell cannot tell it.
std::string systemFolder();
// "TargetDir" of HKEY_LOCAL_MACHINE\SOFTWARE\Quenlor\Installer; empty when the key or value is missing.
std::string installationFolder();

std::string logFolder(std::string_view vendor, std::string_view application);      // system/vendor/app/Logs
std::string runtimeFolder(std::string_view vendor, std::string_view application);  // system/vendor/app
std::string dataFolder(std::string_view vendor, std::string_view application);     // system/vendor/app
std::string binaryFolder(std::string_view vendor, std::string_view application);   // installation/app
std::string configFolder(std::string_view vendor, std::string_view application);   // installation/app

// The path of file in the folder of kind ("log", "data", "binary", "config", "runtime"; any other kind: the
// current folder "."), the folder made when missing. Failures read "location.Path: ...".
using Locator = std::function<platform::Result<std::string>(std::string_view kind, std::string_view file)>;
Locator Path(std::string vendor, std::string application);

}  // namespace mavrin
