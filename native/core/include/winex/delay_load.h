// Delayed imports: a library is loaded at the first call of one of its entries, from the path the product's
// component registry keys give for it, and a failure reaches the caller as a thrown Common::Error.
//
// A module declares its delayed entries once in a source of its own; each becomes a stub of the entry's
// signature that binds the entry at its first call (through the notification hook, then GetProcAddress, the
// failure hook throwing when either fails) and calls it directly from then on. The bound library never
// appears in the module's import table.
//
//   Windows::DelayLoad::Library g_logging("logging.dll");
//   WINDOWS_DELAY_IMPORT(g_logging, "Logging_LogBuffer", void, __cdecl, Logging_LogBuffer,
//                        (const char* channel, std::int32_t level, const char* text, std::uint32_t length),
//                        (channel, level, text, length))
//
// Lookup: the value named like the library (letter case aside) in HKLM "Software\Quenlor\GlobalComponents",
// else in HKLM "Software\Quenlor\Tollvanis\CommonComponents" (the process's own view, read only); it holds
// the library's absolute path (REG_EXPAND_SZ expanded). Without a value the library is loaded from the folder
// of the module that imports it, else from the program's folder or System32: never from the current folder or
// PATH.
#pragma once

#include <windows.h>

#include <delayimp.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Windows::DelayLoad {

inline constexpr std::uint32_t kLoadFailed = 0x140FA1;       // field path
inline constexpr std::uint32_t kEntryNotFound = 0x140FA2;    // fields path and function (the name)
inline constexpr std::uint32_t kOrdinalNotFound = 0x140FA3;  // fields path and function (the ordinal)

inline constexpr wchar_t kGlobalComponentsKey[] = L"Software\\Quenlor\\GlobalComponents";
inline constexpr wchar_t kCommonComponentsKey[] = L"Software\\Quenlor\\Tollvanis\\CommonComponents";

// The path stored for the library under the component key (below HKLM), expanded; empty when none.
std::wstring GetComponentPath(const char* library, const wchar_t* component_key);

// The module's hooks, called as the system's delayed-import mechanism calls them. The notification hook
// answers only dliNotePreLoadLibrary (with the loaded module; a failure goes to the failure hook); the
// failure hook writes "Failed to load <library>" to standard error and throws for dliFailLoadLib and
// dliFailGetProc.
extern const PfnDliHook NotifyHook;
extern const PfnDliHook FailureHook;

// One delayed library: its file name as the importing module names it, and the module once loaded.
class Library {
 public:
  explicit constexpr Library(const char* name) noexcept : name_(name) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The entry's address, loading the library first when needed; throws the hooks' Common::Error.
  FARPROC Bind(const char* entry);
  FARPROC Bind(unsigned ordinal);

  const char* name() const { return name_; }
  HMODULE module() const { return module_.load(std::memory_order_acquire); }

 private:
  FARPROC BindEntry(bool by_name, const char* entry, unsigned ordinal);

  const char* name_;
  std::atomic<HMODULE> module_{nullptr};
};

}  // namespace Windows::DelayLoad

// A stub named name of type ret (conv*) params that calls the library's entry export_name (a name text, or an
// ordinal number), binding it at the first call.
#define WINDOWS_DELAY_IMPORT(library, export_name, ret, conv, name, params, args)         \
  ret conv name params {                                                                  \
    static std::atomic<FARPROC> windows_delay_entry_{nullptr};                            \
    FARPROC entry = windows_delay_entry_.load(std::memory_order_acquire);                 \
    if (entry == nullptr) {                                                               \
      entry = (library).Bind(export_name);                                                \
      windows_delay_entry_.store(entry, std::memory_order_release);                       \
    }                                                                                     \
    return reinterpret_cast<ret(conv*) params>(reinterpret_cast<void (*)()>(entry)) args; \
  }
