// The uninstaller launcher: unpacks the uninstaller from the program's own archive into a fresh folder that
// only SYSTEM and the Administrators may change, starts it with the launcher's own arguments, marks the copy
// for deletion at the next restart and ends at once, without waiting for it.
//
//   int wmain(int argc, wchar_t** argv) { return RuskelHelper::Run(argc, argv); }
#pragma once

#include <string>

namespace RuskelHelper {

// The archive entry that holds the uninstaller.
inline constexpr wchar_t kUninstallerEntry[] = L"ruskel_dezudororo.exe";
// The launcher folder's access list: full control for SYSTEM and the Administrators, inherited, protected
// from the parent's entries. The user's unelevated token holds Administrators for deny only.
inline constexpr wchar_t kLauncherFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// One argument in double quotes, so that CommandLineToArgvW and the C runtime read it back unchanged:
// backslashes before a quote or at the end doubled, inner quotes as \".
std::wstring QuoteArgument(const std::wstring& argument);
// The arguments after the program name, each as a blank and its quoted form; empty without arguments.
std::wstring JoinQuotedArguments(int argc, const wchar_t* const* argv);

// The whole run: 0 when the uninstaller was started, else 1.
int Run(int argc, const wchar_t* const* argv);

}  // namespace RuskelHelper
