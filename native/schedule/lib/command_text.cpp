#include "schedule/lib/command_text.h"

#include <cwchar>

namespace SchedulerVer3 {

std::uint32_t ProgramPathOfCommandLine(const wchar_t* command_line, std::wstring& program) {
  program.clear();
  if (command_line == nullptr) return kInvalidParameterError;
  if (command_line[0] == L'"') {
    const wchar_t* end = std::wcschr(command_line + 1, L'"');
    if (end == nullptr) return kInvalidParameterError;
    program.assign(command_line + 1, end);
    return 0;
  }
  const wchar_t* blank = std::wcschr(command_line, L' ');
  program = blank != nullptr ? std::wstring(command_line, blank) : std::wstring(command_line);
  return 0;
}

bool ReadSidText(const wchar_t* text, SidNumbers& numbers) {
  numbers = {};
  long long values[10] = {};
  int read = 0;
  if (text != nullptr && text[0] == L'S') {
    const wchar_t* at = text + 1;
    while (read < 10 && *at == L'-') {
      wchar_t* end = nullptr;
      values[read] = std::wcstoll(at + 1, &end, 0);
      if (end == at + 1) break;
      ++read;
      at = end;
    }
  }
  if (read < 2 || values[0] != 1) return false;
  numbers.authority = static_cast<std::uint64_t>(values[1]) & 0xFFFFFFFFFFFFull;
  numbers.sub_count = read - 2;
  for (int i = 0; i < numbers.sub_count; ++i) numbers.sub[i] = static_cast<std::uint32_t>(values[i + 2]);
  return true;
}

}  // namespace SchedulerVer3
