// The progress and common-data record readers and the message-flag decoding on any text: the bytes as UTF-16
// code units, zero-terminated.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inst_supp/msi_supp/installation/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  }
  DezudororoInstaller::Msi::InstallerRecord record;
  if (DezudororoInstaller::Msi::ParseProgressRecord(text.c_str(), record) && record.kind() > 9) __builtin_trap();
  if (DezudororoInstaller::Msi::ParseCommonDataRecord(text.c_str(), record) && record.kind() == 1 && !text.empty() &&
      text[0] == L'1') {
    __builtin_trap();  // the caption is refused in the field form
  }
  std::uint32_t type = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) type = type << 8 | data[i];
  const DezudororoInstaller::Msi::MessageFlags flags = DezudororoInstaller::Msi::DecodeMessageFlags(type);
  if (flags.buttons < 0 || flags.buttons > 6 || flags.icon < 0 || flags.icon > 8) __builtin_trap();
  return 0;
}
