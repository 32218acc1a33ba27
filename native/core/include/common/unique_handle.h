// One owner for a Windows handle: Common::UniqueHandle<Traits> closes what it holds when it goes, with the call
// the handle's kind takes (kernel objects, find searches, service manager handles, registry keys, installer
// handles, local memory, loaded modules). The interface is std::unique_ptr's, so a guard reads as one.
//
//   Common::KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
//   if (!process) return 0;
//   GetProcessTimes(process.get(), ...);
//
//   Common::RegistryKey key;
//   RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put());  // put(): closes any held key first
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstddef>
#include <utility>

namespace Common {

template <typename Traits>
class UniqueHandle {
 public:
  using pointer = typename Traits::Type;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(pointer handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  pointer get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return Traits::IsValid(handle_); }
  // Compared with nullptr as std::unique_ptr is: equal while it holds no valid handle.
  friend bool operator==(const UniqueHandle& owner, std::nullptr_t) noexcept { return !owner; }

  // The handle, no longer owned.
  pointer release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
  // Closes the handle held (when valid) and owns the given one.
  void reset(pointer handle = Traits::Invalid()) noexcept {
    const pointer old = std::exchange(handle_, handle);
    if (Traits::IsValid(old)) Traits::Close(old);
  }
  // For a call that hands the handle out through a pointer: closes the one held, then the call fills it.
  pointer* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  pointer handle_ = Traits::Invalid();
};

// Kernel objects: processes, threads, files, events, snapshots, tokens. Neither null nor
// INVALID_HANDLE_VALUE is closed, since the opening calls answer one or the other.
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Type handle) noexcept { ::CloseHandle(handle); }
};

// FindFirstFile searches.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Type handle) noexcept { ::FindClose(handle); }
};

// Service control manager and service handles.
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type handle) noexcept { return handle != nullptr; }
  static void Close(Type handle) noexcept { ::CloseServiceHandle(handle); }
};

// Registry keys that an open or create call gave; a predefined root (HKEY_LOCAL_MACHINE, ...) is not held by
// a guard, which would close it.
struct RegistryKeyTraits {
  using Type = HKEY;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type key) noexcept { return key != nullptr; }
  static void Close(Type key) noexcept { ::RegCloseKey(key); }
};

// Windows Installer handles (the user links msi).
struct MsiHandleTraits {
  using Type = MSIHANDLE;
  static Type Invalid() noexcept { return 0; }
  static bool IsValid(Type handle) noexcept { return handle != 0; }
  static void Close(Type handle) noexcept { ::MsiCloseHandle(handle); }
};

// Blocks that a call allocated with LocalAlloc for its caller.
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type block) noexcept { return block != nullptr; }
  static void Close(Type block) noexcept { ::LocalFree(block); }
};

// Modules loaded with LoadLibrary.
struct ModuleHandleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static bool IsValid(Type module) noexcept { return module != nullptr; }
  static void Close(Type module) noexcept { ::FreeLibrary(module); }
};

using KernelHandle = UniqueHandle<KernelHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;
using ServiceHandle = UniqueHandle<ServiceHandleTraits>;
using RegistryKey = UniqueHandle<RegistryKeyTraits>;
using MsiHandle = UniqueHandle<MsiHandleTraits>;
using LocalMemory = UniqueHandle<LocalMemoryTraits>;
using ModuleHandle = UniqueHandle<ModuleHandleTraits>;

}  // namespace Common
