#include "common/exit_details_error.h"

#include <cstdio>
#include <cstring>

namespace Common {
namespace {

// The slots of the record's texts.
enum : std::size_t { kMessageSlot, kExitCodeSlot, kStderrSlot };

WideString ExitDetailsText(const ErrorRecord* record) {
  const auto* text = static_cast<const WideChar*>(GetErrorRecordText(record, kMessageSlot));
  return text != nullptr ? WideString(text) : WideString();
}

const char* ExitDetailsTextField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "ExitCode") == 0)
    return static_cast<const char*>(GetErrorRecordText(record, kExitCodeSlot));
  return ErrorRecord::GetModuleField(record, name);
}

const WideChar* ExitDetailsWideField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "Stderr") != 0) return nullptr;
  return static_cast<const WideChar*>(GetErrorRecordText(record, kStderrSlot));
}

}  // namespace

const ErrorKind kExitDetailsErrorKind = {DestroyErrorRecord,
                                         CloneSizedErrorRecord,
                                         ExitDetailsText,
                                         NoNumberField,
                                         ExitDetailsTextField,
                                         ExitDetailsWideField,
                                         [](const ErrorRecord*) { return kExitDetailsErrorFields; }};

Error MakeExitDetailsError(const ErrorLocation& location, std::uint32_t code, const WideChar* message,
                           std::uint32_t exit_code, const WideChar* standard_error) noexcept {
  char exit_text[12];
  std::snprintf(exit_text, sizeof exit_text, "%ld", static_cast<long>(static_cast<std::int32_t>(exit_code)));
  // No output is an empty text, so that the field keeps its type in the binary form.
  const ErrorText texts[] = {
      {message, true}, {exit_text, false}, {standard_error != nullptr ? standard_error : L"", true}};
  return Error(MakeTextsErrorRecord(location, code, &kExitDetailsErrorKind, texts));
}

}  // namespace Common
