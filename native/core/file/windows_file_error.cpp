// Windows errors as the file library's errors.
#include <windows.h>

#include <cstring>

#include "common/messages.h"
#include "file/file_object.h"

namespace Common {
namespace {

// Turns the calling thread's last Windows error into a library error with a code, a message, the
// function's name and, if given, a path. MakeWindowsFileError looks the number up in
// kFileErrorRows and builds a record whose texts the two ErrorKind tables read back by index, so
// the order of the texts there and the indexes in the accessors must change together.
struct FileErrorRow {
  std::uint32_t code;
  std::uint32_t message;
  std::initializer_list<std::uint32_t> windows_errors;
};

const FileErrorRow kFileErrorRows[] = {
    {kNotSupportedErrorCode, Msg::NotSupported, {1, 50, 1005}},
    {0x40011, Msg::FileNotFound, {2}},
    {0x4002D, Msg::FilePathNotFound, {3}},
    {0x40014, Msg::FileAccessDenied, {5, 86, 1219, 1326}},
    {kFileNoMemoryErrorCode, Msg::FileNoMemory, {8}},
    {kEndOfFileErrorCode, Msg::EndOfFile, {18, 38}},
    {0x4000C, Msg::FileReadOnly, {19}},
    {0x4000B, Msg::DriveNotReady, {21}},
    {0x40017, Msg::FileLockFailed, {32, 33}},
    {kDiskFullErrorCode, Msg::DiskFull, {39, 112}},
    {0x40015, Msg::NetworkDisconnected, {53, 67, 1203, 1231, 1232}},
    {0x40009, Msg::FileRenameFailed, {123}},
    {0x40013, Msg::FileExists, {183}},
    {0x4000F, Msg::Canceled, {1223}},
};

// Texts: the message (wide), then the function's name (narrow).
WideString FileErrorText(const ErrorRecord* record) {
  const auto* text = static_cast<const WideChar*>(GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

const char* FileErrorTextField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "function") == 0) return static_cast<const char*>(GetErrorRecordText(record, 1));
  return ErrorRecord::GetModuleField(record, name);
}

const ErrorKind kFileErrorKind = {DestroyErrorRecord,  CloneSizedErrorRecord, FileErrorText,
                                  NoNumberField,       FileErrorTextField,    NoWideTextField,
                                  [](const ErrorRecord*) { return "function,$module"; }};

// Text 2 exists only in records built with a path, so this accessor belongs to kPathFileErrorKind
// alone.
const WideChar* FileErrorPathField(const ErrorRecord* record, const char* name) {
  return std::strcmp(name, "path") == 0 ? static_cast<const WideChar*>(GetErrorRecordText(record, 2)) : nullptr;
}

const ErrorKind kPathFileErrorKind = {DestroyErrorRecord,  CloneSizedErrorRecord, FileErrorText,
                                      NoNumberField,       FileErrorTextField,    FileErrorPathField,
                                      [](const ErrorRecord*) { return "function,path,$module"; }};

}  // namespace

Error MakeWindowsFileError(const ErrorLocation& location, const char* function, std::uint32_t default_code,
                           const WideChar* default_message) {
  return MakeWindowsFileError(location, function, nullptr, default_code, default_message);
}

Error MakeWindowsFileError(const ErrorLocation& location, const char* function, const WideChar* path,
                           std::uint32_t default_code, const WideChar* default_message) {
  // Read before anything else, since a later system call could overwrite the thread's last error.
  auto windows_error = static_cast<std::int32_t>(GetLastError());
  // An HRESULT of facility 7 wraps a plain Win32 code in its low 16 bits: 0x80070005 becomes 5,
  // which the table maps to FileAccessDenied.
  if (windows_error < 0 && ((static_cast<std::uint32_t>(windows_error) >> 16) & 0x1FFF) == 7) {
    windows_error &= 0xFFFF;
  }
  std::uint32_t code = default_code;
  const WideChar* message = default_message;
  // A matching row overrides the caller's default code and message. The loops run on after a
  // match, so a number listed in two rows would take the later one.
  for (const FileErrorRow& row : kFileErrorRows) {
    for (const std::uint32_t value : row.windows_errors) {
      if (static_cast<std::uint32_t>(windows_error) == value) {
        code = row.code;
        message = GetMessageText(row.message);
      }
    }
  }
  Error error;
  // With no matching row and a default code of 0, no library record is made and only the Windows
  // error is added.
  if (code != 0) {
    const ErrorText texts[] = {{message, true}, {function, false}, {path, true}};
    // The kind must agree with the number of texts: without a path the span stops after the
    // function's name.
    error = path != nullptr ? Error(MakeTextsErrorRecord(location, code, &kPathFileErrorKind, texts))
                            : Error(MakeTextsErrorRecord(location, code, &kFileErrorKind,
                                                         std::span<const ErrorText>(texts, 2)));
  }
  return Error::AddWindowsError(error, location, windows_error);
}

}  // namespace Common
