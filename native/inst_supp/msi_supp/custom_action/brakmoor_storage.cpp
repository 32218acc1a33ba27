#include "inst_supp/msi_supp/custom_action/brakmoor_storage.h"

#include <cstdint>
#include <memory>

#include "common/messages.h"
#include "file/dir.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "winex/layer_nt.h"

namespace BrakmoorStorage {

namespace detail {
DriveCalls g_drive_calls = {&GetLogicalDrives};
}  // namespace detail

namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr wchar_t kStorageName[] = L"Quenlor Brakmoor Storage";

Common::Error NotFound() {
  return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileNotFoundErrorCode,
                                      Common::GetMessageText(Common::Msg::FileNotFound));
}

// Removes the storage folder below the drive's root: a real folder with its tree, a link (any reparse point)
// as the link alone.
Common::Error RemoveStorage(const std::wstring& drive) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (!root) return NotFound();
  std::unique_ptr<rio_dir> drive_root(root->OpenDir((drive + L"\\").c_str()));
  if (!drive_root) return root->TakeError();
  // The entry as its parent lists it, so that a link is seen as a link and not as what it points to.
  std::unique_ptr<i_dir::iterator> entry(drive_root->GetIterator(kStorageName));
  if (!entry) return drive_root->TakeError();
  if (entry->HasError()) {
    Common::Error error = entry->TakeError();
    return Common::Error::GetCode(error) == Common::kEndOfFileErrorCode ? NotFound() : error;
  }
  const std::uint32_t kind = entry->GetType();
  if (kind != kind_directory && kind != kind_mount_point && kind != kind_symlink_dir) {
    return Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileOpenErrorCode,
                                        Common::GetMessageText(Common::Msg::FileOpenFailed));
  }
  const bool link = kind != kind_directory || IsReparsePointEntry(*entry);
  std::unique_ptr<rio_dir> storage(drive_root->OpenDir(entry.get()));
  if (!storage) return drive_root->TakeError();
  entry.reset();
  if (!link) return RemoveDirRecursive(*storage, false, false);
  storage->RemoveDir(Common::kCurrentDirName);
  return storage->TakeError();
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
