// Started through the desktop shell by the tests of ExecuteUnelevated: writes its arguments (joined by
// blanks) and its current folder, one per line, into shell_echo.txt beside itself.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  wchar_t folder[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, folder);
  wchar_t own[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring out(own);
  out = out.substr(0, out.rfind(L'\\') + 1) + L"shell_echo.txt.part";
  const std::wstring text = arguments + L"\n" + folder + L"\n";
  std::string narrow(text.size() * 4, '\0');
  narrow.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                                    static_cast<int>(narrow.size()), nullptr, nullptr));
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote) return 1;
  // Whole or not at all for the reader.
  const std::wstring done = out.substr(0, out.size() - 5);
  return MoveFileExW(out.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
