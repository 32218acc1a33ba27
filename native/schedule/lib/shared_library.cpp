#include "schedule/lib/shared_library.h"

#include <cstring>
#include <span>
#include <utility>

#include "common/error.h"
#include "common/unique_handle.h"
#include "schedule/lib/error_info.h"
#include "schedule_messages/message_keys.h"

namespace Common {
namespace {

constexpr char kUnit[] = "core/common/win/shared_library_win";

// The text (slot 0), then the wide "token" (slot 1) and, for the symbol kind, the narrow "subtoken" (slot 2).
WideString LibraryErrorText(const ErrorRecord* record) {
  const auto* text = static_cast<const WideChar*>(GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

const WideChar* LibraryErrorToken(const ErrorRecord* record, const char* name) {
  return std::strcmp(name, "token") == 0 ? static_cast<const WideChar*>(GetErrorRecordText(record, 1))
                                         : nullptr;
}

const char* LibraryErrorSubtoken(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "subtoken") == 0) return static_cast<const char*>(GetErrorRecordText(record, 2));
  return ErrorRecord::GetModuleField(record, name);
}

const char* ModuleFieldOnly(const ErrorRecord* record, const char* name) {
  return ErrorRecord::GetModuleField(record, name);
}

const ErrorKind kTokenKind = {DestroyErrorRecord,
                              CloneSizedErrorRecord,
                              LibraryErrorText,
                              NoNumberField,
                              ModuleFieldOnly,
                              LibraryErrorToken,
                              [](const ErrorRecord*) { return "token,$module"; }};
const ErrorKind kSubtokenKind = {DestroyErrorRecord,
                                 CloneSizedErrorRecord,
                                 LibraryErrorText,
                                 NoNumberField,
                                 LibraryErrorSubtoken,
                                 LibraryErrorToken,
                                 [](const ErrorRecord*) { return "token,subtoken,$module"; }};

Error WithWindowsError(ErrorRecord* record, DWORD windows_error) {
  Error error(record);
  Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  return error;
}

bool IsBareName(const std::wstring& path) {
  return path.find_first_of(L"\\/:") == std::wstring::npos;
}

class SharedLibraryWin final : public SharedLibrary {
 public:
  SharedLibraryWin(Common::ModuleHandle module, std::wstring file_name)
      : module_(std::move(module)), file_name_(std::move(file_name)) {}

  static std::unique_ptr<SharedLibrary> Load(const std::wstring& path, std::uint32_t flags) {
    DWORD search = (flags & kLoadStandardSearch) != 0 ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH;
    if (IsBareName(path)) search = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    Common::ModuleHandle module(LoadLibraryExW(path.c_str(), nullptr, search));
    if (module == nullptr) {
      const DWORD windows_error = GetLastError();
      const ErrorText texts[] = {{SchedulerVer3::CatalogueText(::Schedule::Msg::LibraryLoadFailed / 4), true},
                                 {path.c_str(), true}};
      throw WithWindowsError(
          MakeTextsErrorRecord(
              COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::SharedLibraryWin::Load", 44),
              kLibraryLoadErrorCode, &kTokenKind, texts),
          windows_error);
    }
    wchar_t name[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module.get(), name, MAX_PATH);
    return std::make_unique<SharedLibraryWin>(std::move(module),
                                              std::wstring(name, length <= MAX_PATH ? length : 0));
  }

  FARPROC SymbolAddress(const char* name) const override { return GetProcAddress(module_.get(), name); }

  FARPROC CheckedSymbolAddress(const char* name) const override {
    const FARPROC address = GetProcAddress(module_.get(), name);
    if (address != nullptr) return address;
    const DWORD windows_error = GetLastError();
    const ErrorText texts[] = {
        {SchedulerVer3::CatalogueText(::Schedule::Msg::LibrarySymbolMissing / 4), true},
        {file_name_.c_str(), true},
        {name, false}};
    throw WithWindowsError(
        MakeTextsErrorRecord(
            COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::SharedLibraryWin::CheckedSymbolAddress", 87),
            kLibrarySymbolErrorCode, &kSubtokenKind, texts),
        windows_error);
  }

  std::wstring FileName() const override { return file_name_; }

 private:
  Common::ModuleHandle module_;
  std::wstring file_name_;
};

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::wstring& path, std::uint32_t flags) {
  return SharedLibraryWin::Load(path, flags);
}

}  // namespace Common
