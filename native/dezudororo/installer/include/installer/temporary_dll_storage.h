// The runtime libraries of the program, served from its own archive: the named members are extracted into a
// temporary folder and, while the one storage of the process lives, every delay load of one of those names
// (letter case aside) loads the copy from that folder, and every failed delay load of any library raises a
// Common::Error out of the call that caused it.
//
//   DezudororoInstaller::TemporaryDllStorage storage({L"msvcr120.dll", L"libcrypto10.dll", L"libssl10.dll"});
//   RunApplication();  // delay loads served from storage.GetPath()
//
// The extracted files stay open (read sharing only) until the libraries are freed, so no other process can
// replace one between extraction and load.
#pragma once

#include <windows.h>

#include <delayimp.h>  // no include guard: included here only

#include <deque>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"

namespace DezudororoInstaller {

inline constexpr std::uint32_t kLibraryLoadFailedCode = 0x624E9B;
inline constexpr std::uint32_t kProcedureByNameFailedCode = 0x624E9C;
inline constexpr std::uint32_t kProcedureByOrdinalFailedCode = 0x624E9D;

class TemporaryDllStorage {
 public:
  // Extracts every name in order and installs the hooks last; a second storage of the process raises
  // 0x00624E20. On any failure nothing is left: no folder, the hooks as they were.
  explicit TemporaryDllStorage(const std::vector<std::wstring>& names);
  // Frees the loaded libraries last first, restores the hooks, removes the folder.
  virtual ~TemporaryDllStorage();
  TemporaryDllStorage(const TemporaryDllStorage&) = delete;
  TemporaryDllStorage& operator=(const TemporaryDllStorage&) = delete;

  std::wstring GetPath() const { return resources_.GetPath(); }

  static FARPROC WINAPI NotifyHook(unsigned notification, PDelayLoadInfo info);

 private:
  TemporaryResources resources_;
  std::vector<std::wstring> names_;
  std::vector<Common::KernelHandle> held_;
  std::deque<HMODULE> loaded_;
  PfnDliHook previous_notify_;
  PfnDliHook previous_failure_;
};

// Raises the failure's Common::Error (0x624E9B to 0x624E9D, the record's last error as cause) for a failed
// library load or procedure lookup; null for any other notification.
FARPROC WINAPI FailureHook(unsigned notification, PDelayLoadInfo info);

}  // namespace DezudororoInstaller
