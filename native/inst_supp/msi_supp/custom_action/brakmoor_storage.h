// The removal of the Brakmoor protection's storage folders: "Quenlor Brakmoor Storage" in the root of every
// fixed drive goes with all its content when the product is removed. Nothing fails the installation: every
// problem is one line in the installer log and the command goes on with the next drive.
//
//   BrakmoorStorage::DeleteBrakmoorStorage(CustomActionFramework::GetTracer()).Execute();
//
// The command runs as the installer's service account in a folder any user may create, so it never follows a
// link: a junction or symbolic link in the tree, or the storage folder itself being one, is removed as a link
// and what it points to stays.
#pragma once

#include <windows.h>

#include <string>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace BrakmoorStorage {

class DeleteBrakmoorStorage final : public CustomActionFramework::Command {
 public:
  explicit DeleteBrakmoorStorage(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}

  // "driveMask = <mask>", then the storage of each fixed drive in letter order.
  void Execute() override;
  // drive: "C:". "storagePath = <path>", then "Success" or the text of the error that stopped the removal.
  void DeleteStorageFromDrive(const std::wstring& drive);

 private:
  CustomActionFramework::TracerPtr tracer_;
};

namespace detail {
// The drive listing, replaceable by tests; the drive types come through the NT call layer.
struct DriveCalls {
  DWORD(WINAPI* get_logical_drives)();
};
extern DriveCalls g_drive_calls;
}  // namespace detail

}  // namespace BrakmoorStorage
