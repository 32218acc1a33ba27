#include "errors.h"

#include <cstring>

#include "common/messages.h"
#include "file/dir.h"

namespace FileUtils::detail {
namespace {

Common::WideString MessageText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

const Common::WideChar* PathField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "path") == 0)
    return static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 1));
  return nullptr;
}

const Common::WideChar* TwoPathField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "path1") == 0) {
    return static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 1));
  }
  if (std::strcmp(name, "path2") == 0) {
    return static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 2));
  }
  return nullptr;
}

using WideField = const Common::WideChar* (*)(const Common::ErrorRecord*, const char*);
using FieldNames = const char* (*)(const Common::ErrorRecord*);

// A message, then the path texts that field answers.
constexpr Common::ErrorKind PathKind(WideField field, FieldNames names) {
  return {Common::DestroyErrorRecord,
          Common::CloneSizedErrorRecord,
          MessageText,
          Common::NoNumberField,
          Common::ErrorRecord::GetModuleField,
          field,
          names};
}

const Common::ErrorKind kPathKind =
    PathKind(PathField, [](const Common::ErrorRecord*) { return "path,$module"; });
const Common::ErrorKind kTwoPathKind =
    PathKind(TwoPathField, [](const Common::ErrorRecord*) { return "path1,path2,$module"; });

Common::Error WithCause(Common::ErrorRecord* record, const Common::Error& cause) {
  Common::Error error(record);
  return Common::Error::SetCause(error, cause);
}

}  // namespace

Common::Error PathError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                        const std::wstring& path, const Common::Error& cause) {
  const Common::ErrorText texts[] = {{Common::GetMessageText(message), true}, {path.c_str(), true}};
  return WithCause(Common::MakeTextsErrorRecord(site, code, &kPathKind, texts), cause);
}

Common::Error TwoPathError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                           const std::wstring& path1, const std::wstring& path2, const Common::Error& cause) {
  const Common::ErrorText texts[] = {
      {Common::GetMessageText(message), true}, {path1.c_str(), true}, {path2.c_str(), true}};
  return WithCause(Common::MakeTextsErrorRecord(site, code, &kTwoPathKind, texts), cause);
}

void ThrowIfError(file_object& object) {
  if (Common::Error error = object.TakeError()) throw error;
}

void ThrowIfError(file_object* first, file_object* second) {
  if (first != nullptr) ThrowIfError(*first);
  if (second != nullptr) ThrowIfError(*second);
}

bool IsNotFound(const Common::Error& error) {
  const std::uint32_t code = Common::Error::GetCode(error);
  return code == Common::kFileNotFoundErrorCode || code == Common::kFileOpenErrorCode;
}

}  // namespace FileUtils::detail
