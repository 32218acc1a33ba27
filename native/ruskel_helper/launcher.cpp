#include "ruskel_helper/launcher.h"

#include <windows.h>

#include <shellapi.h>

#include "common/error.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"

namespace RuskelHelper {

#ifdef _WIN64
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
#endif

std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stand as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring JoinQuotedArguments(int argc, const wchar_t* const* argv) {
  std::wstring joined;
  for (int i = 1; i < argc; ++i) {
    joined += L' ';
    joined += QuoteArgument(argv[i] != nullptr ? argv[i] : L"");
  }
  return joined;
}

int Run(int argc, const wchar_t* const* argv) {
  try {
    DezudororoInstaller::SddlSecurity security(kLauncherFolderSddl);
    DezudororoInstaller::TemporaryResources resources({&security, true});
    const std::wstring path = resources.ExtractFile(kUninstallerEntry);
    const std::wstring parameters = JoinQuotedArguments(argc, argv);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No message box of the shell when the start fails: the launcher shows nothing, and a quiet removal
    // must not wait on a box nobody sees.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOW;
    const bool started = ShellExecuteExW(&info) != FALSE;
    // Whatever the start did: the copy goes at the next restart (a failure here changes nothing).
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return started ? 0 : 1;
  } catch (const Common::Error&) {
    return 1;
  }
}

}  // namespace RuskelHelper
