// The delayed-import hooks and the lazy binding of delayed entries.
#include "winex/delay_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

// The module that holds this code: the one whose delayed entries it binds.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using Common::ErrorKind;
using Common::ErrorRecord;
using Windows::LayerNT;
using namespace Windows::DelayLoad;

// The hooks' errors carry no message: their texts are the library's file name, then the entry's name (or, for
// an ordinal, its decimal digits).
const char* NarrowText(const ErrorRecord* record, std::size_t slot) {
  return static_cast<const char*>(Common::GetErrorRecordText(record, slot));
}

const char* PathField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "path") == 0) return NarrowText(record, 0);
  return ErrorRecord::GetModuleField(record, name);
}

const char* PathAndNameField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "function") == 0) return NarrowText(record, 1);
  return PathField(record, name);
}

std::uint64_t OrdinalField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "function") != 0) return 0;
  const char* digits = NarrowText(record, 1);
  return digits != nullptr ? std::strtoull(digits, nullptr, 10) : 0;
}

Common::WideString NoText(const ErrorRecord*) {
  return {};
}

const ErrorKind kPathKind = {Common::DestroyErrorRecord,
                             Common::CloneSizedErrorRecord,
                             NoText,
                             Common::NoNumberField,
                             PathField,
                             Common::NoWideTextField,
                             [](const ErrorRecord*) { return "path,$module"; }};
const ErrorKind kEntryKind = {Common::DestroyErrorRecord,
                              Common::CloneSizedErrorRecord,
                              NoText,
                              Common::NoNumberField,
                              PathAndNameField,
                              Common::NoWideTextField,
                              [](const ErrorRecord*) { return "path,function,$module"; }};
const ErrorKind kOrdinalKind = {Common::DestroyErrorRecord,
                                Common::CloneSizedErrorRecord,
                                NoText,
                                OrdinalField,
                                PathField,
                                Common::NoWideTextField,
                                [](const ErrorRecord*) { return "path,function,$module"; }};

// "X:\..." or "\\server\...": a path that no search can change.
bool IsAbsolutePath(const std::wstring& path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) {
    const wchar_t drive = path[0] | 0x20;
    return drive >= L'a' && drive <= L'z';
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

std::wstring ModuleFolder(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        LayerNT::Instance->GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Without a component value: beside the importing module, then the program's folder and System32.
HMODULE LoadFromSafeFolders(const std::wstring& name) {
  LayerNT& layer = *LayerNT::Instance;
  const std::wstring folder = ModuleFolder(reinterpret_cast<HMODULE>(&__ImageBase));
  if (!folder.empty()) {
    if (HMODULE module =
            layer.LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return module;
  }
  return layer.LoadLibraryExW(name.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

[[noreturn]] void Throw(Common::Error error, DWORD windows_error) {
  throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

// Throws for the two failures; every call leaves its line on standard error.
void FailureHook(unsigned notification, PDelayLoadInfo info) {
  std::fprintf(stderr, "Failed to load %s\n", info->szDll);
  std::fflush(stderr);
  if (notification == dliFailLoadLib) {
    const Common::ErrorText texts[] = {{info->szDll, false}};
    Throw(Common::Error(Common::MakeTextsErrorRecord(COMMON_ERROR_SITE, kLoadFailed, &kPathKind, texts)),
          info->dwLastError);
  }
  if (notification == dliFailGetProc) {
    if (info->dlp.fImportByName) {
      const Common::ErrorText texts[] = {{info->szDll, false}, {info->dlp.szProcName, false}};
      Throw(
          Common::Error(Common::MakeTextsErrorRecord(COMMON_ERROR_SITE, kEntryNotFound, &kEntryKind, texts)),
          info->dwLastError);
    }
    const std::string ordinal = std::to_string(info->dlp.dwOrdinal);
    const Common::ErrorText texts[] = {{info->szDll, false}, {ordinal.c_str(), false}};
    Throw(Common::Error(
              Common::MakeTextsErrorRecord(COMMON_ERROR_SITE, kOrdinalNotFound, &kOrdinalKind, texts)),
          info->dwLastError);
  }
}

FARPROC WINAPI FailureHookImpl(unsigned notification, PDelayLoadInfo info) {
  FailureHook(notification, info);
  return nullptr;
}

FARPROC WINAPI NotifyHookImpl(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  std::wstring path = GetComponentPath(info->szDll, kGlobalComponentsKey);
  if (path.empty()) path = GetComponentPath(info->szDll, kCommonComponentsKey);
  HMODULE module = nullptr;
  if (path.empty()) {
    module = LoadFromSafeFolders(Common::Latin1ToWide(info->szDll));
    info->dwLastError = ::GetLastError();
  } else if (!IsAbsolutePath(path)) {
    info->dwLastError = ERROR_BAD_PATHNAME;
  } else {
    module = LayerNT::Instance->LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    info->dwLastError = ::GetLastError();
  }
  if (module == nullptr) FailureHook(dliFailLoadLib, info);
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace

namespace Windows::DelayLoad {

const PfnDliHook NotifyHook = NotifyHookImpl;
const PfnDliHook FailureHook = FailureHookImpl;

std::wstring GetComponentPath(const char* library, const wchar_t* component_key) {
  const Registry registry(HKEY_LOCAL_MACHINE, 0);
  if (!registry.OpenKey(component_key, 0, true)) return {};
  return registry.GetExpandedString(component_key, Common::Latin1ToWide(library), L"");
}

FARPROC Library::Bind(const char* entry) {
  return BindEntry(true, entry, 0);
}

FARPROC Library::Bind(unsigned ordinal) {
  return BindEntry(false, nullptr, ordinal);
}

FARPROC Library::BindEntry(bool by_name, const char* entry, unsigned ordinal) {
  DelayLoadInfo info = {};
  info.cb = sizeof info;
  info.szDll = name_;
  info.dlp.fImportByName = by_name;
  if (by_name)
    info.dlp.szProcName = entry;
  else
    info.dlp.dwOrdinal = ordinal;
  HMODULE module = module_.load(std::memory_order_acquire);
  if (module == nullptr) {
    module = reinterpret_cast<HMODULE>(NotifyHook(dliNotePreLoadLibrary, &info));
    // Concurrent first calls may each load the library; the first stored module is kept.
    HMODULE stored = nullptr;
    if (!module_.compare_exchange_strong(stored, module, std::memory_order_acq_rel)) {
      const Common::ModuleHandle extra(std::exchange(module, stored));
    }
  }
  info.hmodCur = module;
  const FARPROC address = ::GetProcAddress(module, by_name ? entry : MAKEINTRESOURCEA(ordinal));
  if (address == nullptr) {
    info.dwLastError = ::GetLastError();
    FailureHook(dliFailGetProc, &info);
  }
  return address;
}

}  // namespace Windows::DelayLoad
