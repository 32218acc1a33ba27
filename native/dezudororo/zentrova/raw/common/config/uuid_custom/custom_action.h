// The instance-UUID preparation: an immediate action that decides the virtualisation agent's
// "use instance UUID" setting for the rest of the installation and hands it on as the installer property
// USE_INSTANCE_UUID_VALUE. A new installation uses 1; an update keeps the DWORD stored under the key that a
// string resource names, and uses 1 when none can be read.
//
//   UINT result = UseInstanceUuidCustomAction::RunPreparation(install, "use_instance_uuid_key", true,
//                                                             L"UseInstanceUuidPrepn");
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace UseInstanceUuidCustomAction {

inline constexpr std::uint32_t kResourceErrorCode = 0xDC0012;
inline constexpr wchar_t kValueProperty[] = L"USE_INSTANCE_UUID_VALUE";
inline constexpr char kValueNameResource[] = "use_instance_uuid";

// The named string resource of the module; a missing one throws 0xDC0012 "Can't get resource <name>".
std::wstring GetStringFromResources(const std::string& name);

class PrepareCA final : public CustomAction::Command {
 public:
  // A missing tracer or property access throws 0xDC0012 with an empty text.
  PrepareCA(std::shared_ptr<CustomAction::Tracer> tracer,
            std::shared_ptr<CustomAction::PropertyStorageApi> properties, MSIHANDLE install,
            std::string key_resource, bool update);
  void Execute() override;

 private:
  std::shared_ptr<CustomAction::Tracer> tracer_;
  std::shared_ptr<CustomAction::PropertyStorageApi> properties_;
  MSIHANDLE install_;
  std::string key_resource_;
  bool update_;
};

class PrepareCAFactory final : public CustomAction::CommandFactory {
 public:
  PrepareCAFactory(std::shared_ptr<CustomAction::Tracer> tracer, MSIHANDLE install, std::string key_resource,
                   bool update)
      : tracer_(std::move(tracer)),
        install_(install),
        key_resource_(std::move(key_resource)),
        update_(update) {}
  std::unique_ptr<CustomAction::Command> CreateCommand() override;

 private:
  std::shared_ptr<CustomAction::Tracer> tracer_;
  MSIHANDLE install_;
  std::string key_resource_;
  bool update_;
};

// The body of the four preparation exports: lines behind "<scope>: ", 0 or 1603 after a Common::Error;
// anything else passes to the export's guard.
UINT RunPreparation(MSIHANDLE install, const std::string& key_resource, bool update,
                    const std::wstring& scope);

// The exports' bodies.
UINT UseInstanceUuidPrepnInstall(MSIHANDLE install);
UINT UseInstanceUuidPrepnUpdate(MSIHANDLE install);
UINT EsxUseInstanceUuidPrepnInstall(MSIHANDLE install);
UINT EsxUseInstanceUuidPrepnUpdate(MSIHANDLE install);

}  // namespace UseInstanceUuidCustomAction
