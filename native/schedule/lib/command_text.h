// Two readers of texts that come from the registry and from callers, free of Windows headers: the program of
// a command line and the numbers of a SID text.
#pragma once

#include <cstdint>
#include <string>

namespace SchedulerVer3 {

inline constexpr std::uint32_t kInvalidParameterError = 87;

// The program of a command line: the quoted text after a leading quote (87 without a closing one), else the
// text before the first blank. 87 for a null line.
std::uint32_t ProgramPathOfCommandLine(const wchar_t* command_line, std::wstring& program);

// The numbers of "S-revision-authority-sub..." as the pattern "S-%I64i-%I64i-..." reads them: up to ten, each
// after a '-', decimal, 0x hexadecimal or 0 octal, stopping at the first that does not parse. False unless
// the revision is 1 and the authority is there.
struct SidNumbers {
  std::uint64_t authority = 0;  // its low 48 bits are the six authority bytes
  std::uint32_t sub[8] = {};    // absent ones 0
  int sub_count = 0;
};
bool ReadSidText(const wchar_t* text, SidNumbers& numbers);

}  // namespace SchedulerVer3
