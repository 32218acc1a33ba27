/*
 * Makes the engine's internal, trace-level and return-code errors and recognises the last. A kind
 * is a table of functions that destroy, copy and describe a record, so IsReturnCodeError can ask a
 * record for a field by name without knowing its layout.
 */
#include <cstring>
#include <new>

#include "common/detail/error_blocks.h"

#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {
namespace {

Common::WideString RecordText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

// Any other field name answers 0, which callers read as "not this kind".
std::uint64_t IsReturnCodeField(const Common::ErrorRecord*, const char* name) {
  return std::strcmp(name, "IsReturnCode") == 0 ? 1 : 0;
}

const Common::ErrorKind kReturnCodeKind = {Common::DestroyErrorRecord,
                                           Common::CloneSizedErrorRecord,
                                           RecordText,
                                           IsReturnCodeField,
                                           Common::ErrorRecord::GetModuleField,
                                           Common::NoWideTextField,
                                           [](const Common::ErrorRecord*) { return "IsReturnCode,$module"; }};

// The base must stay the first member: errors hold a pointer to it, and TraceLevelField casts that
// pointer back to the whole record.
struct TraceLevelRecord {
  Common::ErrorRecord base;
  std::uint32_t level;
};

std::uint64_t TraceLevelField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "TraceLevel") != 0) return 0;
  return reinterpret_cast<const TraceLevelRecord*>(record)->level;
}

// The clone function is given the full record type, so that a copy carries the level as well as
// the base. The kind's own text is empty.
const Common::ErrorKind kTraceLevelKind = {Common::DestroyErrorRecord,
                                           Common::CloneFixedErrorRecord<TraceLevelRecord>,
                                           [](const Common::ErrorRecord*) { return Common::WideString(); },
                                           TraceLevelField,
                                           Common::ErrorRecord::GetModuleField,
                                           Common::NoWideTextField,
                                           [](const Common::ErrorRecord*) { return "TraceLevel,$module"; }};

}  // namespace

Common::Error MakeInternalError(const Common::ErrorLocation& location) noexcept {
  return Common::MakeErrorWithMessage(location, kInternalErrorCode,
                                      Common::GetMessageText(CustomActionFramework::Msg::InternalError));
}

Common::Error MakeTraceLevelError(const Common::ErrorLocation& location, std::uint32_t level,
                                  const Common::Error& cause) {
  void* block = Common::detail::AllocateErrorBlock(sizeof(TraceLevelRecord));
  // When memory runs out, the ready-made no-memory record is returned instead, and the cause is
  // not attached.
  if (block == nullptr) return Common::Error(&Common::NoMemoryErrorRecord.base);
  auto* record = new (block) TraceLevelRecord{};
  // The wrapper takes over the cause's code, so code that looks only at the outer error still sees
  // the original number.
  record->base.code = Common::Error::GetCode(cause);
  record->base.kind = &kTraceLevelKind;
  record->base.location = location;
  record->level = level;
  Common::Error error(&record->base);
  return Common::Error::SetCause(error, cause);
}

Common::Error MakeReturnCodeError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const Common::WideChar* text) {
  // Code 0 means success and gives an empty error, so a return code can be passed in without
  // testing it first.
  if (code == 0) return Common::Error();
  const Common::ErrorText texts[] = {{text, true}};
  return Common::Error(Common::MakeTextsErrorRecord(location, code, &kReturnCodeKind, texts));
}

// True for a return-code error itself or for one directly under a wrapper of trace level 1. A
// wrapper of level 2 gives false, and so do two nested wrappers, since only the next record is
// looked at.
bool IsReturnCodeError(const Common::Error& error) {
  const Common::ErrorRecord* head = error.Record();
  if (head == nullptr) return false;
  if (head->kind->GetNumberField(head, "IsReturnCode") == 1) return true;
  if (head->kind->GetNumberField(head, "TraceLevel") != 1) return false;
  const Common::ErrorRecord* cause = head->next;
  return cause != nullptr && cause->kind->GetNumberField(cause, "IsReturnCode") == 1;
}

}  // namespace DezudororoInstaller
