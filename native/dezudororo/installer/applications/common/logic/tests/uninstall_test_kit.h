// Test helpers of the uninstall model: an operation handler that shows nothing, and a logic initialised from
// the test program's archive with a command line the bootstrapper's options are known to.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"

namespace ruskel_test {

class NoHandler final : public DezudororoInstaller::OperationHandler {
 public:
  void SetStatusText(const std::wstring&) override {}
};

// A model with the program's own options over the command line and the default preset, not yet initialised.
inline std::shared_ptr<HalbrinInstaller::UninstallLogic> NewLogic(const std::wstring& command_line) {
  auto logic = std::make_shared<HalbrinInstaller::UninstallLogic>();
  auto options = std::make_shared<HalbrinInstaller::OptionsProcessor>(command_line);
  options->Add(std::make_shared<HalbrinInstaller::BootstrapperOptionsProvider>());
  logic->SetOptions(options);
  logic->SetPreset(std::make_shared<HalbrinInstaller::InstallerPreset>());
  return logic;
}

inline std::shared_ptr<HalbrinInstaller::UninstallLogic> InitializedLogic(const std::wstring& command_line) {
  auto logic = NewLogic(command_line);
  NoHandler handler;
  HalbrinInstaller::InitializeUninstallerOperation(logic).Execute(handler);
  return logic;
}

// The lines of a text file ("\n" ends each), none when it cannot be read.
inline std::vector<std::string> FileLines(const wchar_t* path) {
  std::vector<std::string> lines;
  std::string text;
  if (FILE* file = _wfopen(path, L"rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

}  // namespace ruskel_test
