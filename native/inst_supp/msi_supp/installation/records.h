// The texts of Windows Installer's progress and common-data messages read into their fields, and the message
// flags of a message type. Needs no Windows header.
//
//   DezudororoInstaller::Msi::InstallerRecord record;
//   if (ParseProgressRecord(L"1: 0 2: 1000 3: 0 4: 1 ", record)) Reset(record.fields[1], record.fields[2] ==
//   0);
#pragma once

#include <cstdint>

namespace DezudororoInstaller::Msi {

// Field 1 is the kind (-1 until read); fields[0] to fields[3] hold fields 1 to 4 (0 until read).
struct InstallerRecord {
  std::int32_t fields[4] = {-1, 0, 0, 0};
  std::int32_t kind() const { return fields[0]; }
};

// "1: <digit> 2: <number> 3: <number> 4: <number> ", each field its number, ": " and a value up to a blank:
// kinds 2 and 3 are complete after field 2, kind 1 after field 3, any kind after field 4 or at the end. False
// for another character where a field number belongs, or a kind that is no digit.
bool ParseProgressRecord(const wchar_t* text, InstallerRecord& record);

// The field form ("1: 0 2: 1033 3: 1252 "), fields 1 to 3, with the caption (kind 1) refused; or the list
// form "name: number, name: number, name: number" (kind, field 2, field 3), where every item needs ": " and a
// value, and more than three items are refused.
bool ParseCommonDataRecord(const wchar_t* text, InstallerRecord& record);

// From the low 24 bits of a message type: the button set (bits 0-3) and the icon (bits 4-7).
struct MessageFlags {
  int buttons =
      0;         // 2 OK, 3 OK-Cancel, 1 Abort-Retry-Ignore, 6 Yes-No-Cancel, 5 Yes-No, 4 Retry-Cancel, else 0
  int icon = 0;  // 8 error, 5 question, 2 warning, 4 information, else 0
};
MessageFlags DecodeMessageFlags(std::uint32_t message_type);

}  // namespace DezudororoInstaller::Msi
