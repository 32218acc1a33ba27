// The command-line and SID-text readers over any bytes, read as UTF-16 units up to the first zero: a program
// is always a piece of its line without quotes in it, and a SID text read has revision 1 and at most eight
// sub-authorities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "schedule/lib/command_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  std::wstring program = L"old";
  const std::uint32_t error = SchedulerVer3::ProgramPathOfCommandLine(text.c_str(), program);
  if (error == 0) {
    if (text.find(program) == std::wstring::npos) std::abort();
    if (!text.empty() && text[0] == L'"' && program.find(L'"') != std::wstring::npos) std::abort();
    if (!text.empty() && text[0] != L'"' && program.find(L' ') != std::wstring::npos) std::abort();
  } else if (error != SchedulerVer3::kInvalidParameterError || !program.empty() || text.empty() ||
             text[0] != L'"') {
    std::abort();
  }
  SchedulerVer3::SidNumbers numbers;
  if (SchedulerVer3::ReadSidText(text.c_str(), numbers)) {
    if (text.compare(0, 2, L"S-") != 0) std::abort();
    if (numbers.sub_count < 0 || numbers.sub_count > 8 || numbers.authority > 0xFFFFFFFFFFFFull) std::abort();
  } else if (numbers.sub_count != 0 || numbers.authority != 0) {
    std::abort();
  }
  return 0;
}
