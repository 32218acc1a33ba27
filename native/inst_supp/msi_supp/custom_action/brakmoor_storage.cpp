#include "inst_supp/msi_supp/custom_action/brakmoor_storage.h"

#include "file/unfollowed_removal.h"
#include "winex/layer_nt.h"

namespace BrakmoorStorage {

namespace detail {
DriveCalls g_drive_calls = {&GetLogicalDrives};
}  // namespace detail

namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr wchar_t kStorageName[] = L"Quenlor Brakmoor Storage";

// Removes the storage folder below the drive's root with its tree, relative to open handles: a link there, or
// one swapped in for a folder of the tree while the walk runs, is removed as the link and never entered.
Common::Error RemoveStorage(const std::wstring& drive) {
  return Common::RemoveTreeUnfollowed((drive + L"\\" + kStorageName).c_str(), false);
}

}  // namespace

void DeleteBrakmoorStorage::Execute() {
  ScopeTrace scope(tracer_, L"BrakmoorStorage::DeleteBrakmoorStorage::Execute", false);
  DWORD mask = detail::g_drive_calls.get_logical_drives();
  if (mask == 0) {
    const DWORD error = GetLastError();
    Trace(*tracer_, L"Failed to obtain currently available disk drives with error '") << error << L"'.";
    return;
  }
  Trace(*tracer_, L"driveMask = ") << mask;
  for (wchar_t letter = L'A'; mask != 0; mask >>= 1, ++letter) {
    if ((mask & 1) == 0) continue;
    const std::wstring drive{letter, L':'};
    if (Windows::LayerNT::Instance->GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_FIXED)
      DeleteStorageFromDrive(drive);
  }
}

void DeleteBrakmoorStorage::DeleteStorageFromDrive(const std::wstring& drive) {
  ScopeTrace scope(tracer_, L"BrakmoorStorage::DeleteBrakmoorStorage::DeleteStorageFromDrive", false);
  Trace(*tracer_, L"storagePath = ") << drive << L"\\" << kStorageName;
  if (Common::Error error = RemoveStorage(drive)) {
    Trace(*tracer_, Common::FormatErrorChain(error));
  } else {
    Trace(*tracer_, L"Success");
  }
}

}  // namespace BrakmoorStorage
