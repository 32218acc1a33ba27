// Runs the quiet driver as the uninstaller does: the options from this program's own command line, the log
// folder (log-dir, else the default one) with bootstrapper.log as the default channel, the model with its
// preset and this program's archive. Prints "code: 0x........" (Wine hands an exit status on cut to 8 bits)
// and exits with the driver's code.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/error.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/log_folder/log_folder.h"

namespace {

// The command line after the program's name (quoted or not) and the blanks after it.
std::wstring Arguments() {
  const wchar_t* text = GetCommandLineW();
  for (bool quoted = false; *text != L'\0' && (quoted || (*text != L' ' && *text != L'\t')); ++text) {
    if (*text == L'"') quoted = !quoted;
  }
  while (*text == L' ' || *text == L'\t') ++text;
  return text;
}

std::uint32_t RunDriver() {
  try {
    Http::Curl::GlobalInitializer curl;
    auto options = std::make_shared<HalbrinInstaller::OptionsProcessor>(Arguments());
    options->Add(std::make_shared<HalbrinInstaller::UninstallOptionsProvider>());
    HalbrinInstaller::SetLogDirectory(options->HasOption("log-dir") ? options->GetOption("log-dir")
                                                                     : DezudororoInstaller::GetDefaultLogDirectory());
    HalbrinInstaller::SetUpFileLog();
    auto logic = std::make_shared<HalbrinInstaller::UninstallLogic>();
    logic->SetOptions(options);
    logic->SetPreset(std::make_shared<HalbrinInstaller::InstallerPreset>());
    return HalbrinInstaller::UninstallConsoleWizard(logic).Run();
  } catch (const Common::Error& error) {
    return Common::Error::GetCode(error);
  }
}

}  // namespace

int wmain() {
  const std::uint32_t code = RunDriver();
  std::printf("code: 0x%08X\n", static_cast<unsigned>(code));
  std::fflush(stdout);
  return static_cast<int>(code);
}
