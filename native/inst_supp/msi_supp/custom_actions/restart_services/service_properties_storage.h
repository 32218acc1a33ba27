// The services' data that the deferred service actions read: the list of prepared services, each one's
// properties as the package wants them, the properties it had before an update ("_Existing_") and its yes/no
// flags, all in the CustomActionData family of the service actions. CADServicePropertiesStorage is its only
// reader and writer; CADServicesEnumerator gives the stored names back, in order or reversed.
//
//   RestartServices::CADServicePropertiesStorage storage(input, output, hidden);
//   storage.AddService(L"Svc");
//   storage.SetProperties(L"Svc", record);          // "Svc_Type" = "own", ..., "Svc_Password" masked in
//   traces storage.SetFlag(L"Svc", RestartServices::kWillBeStarted);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/msi_services.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties.h"

namespace RestartServices {

// {510081E9-AC49-49A6-8EA0-22177840656B}
inline constexpr GUID kServicesFamily = {
    0x510081E9, 0xAC49, 0x49A6, {0x8E, 0xA0, 0x22, 0x17, 0x78, 0x40, 0x65, 0x6B}};

inline constexpr wchar_t kInstalled[] = L"Installed";
inline constexpr wchar_t kWillBeInstalled[] = L"WillBeInstalled";
inline constexpr wchar_t kWillBeUpdated[] = L"WillBeUpdated";
inline constexpr wchar_t kWillBeUninstalled[] = L"WillBeUninstalled";
inline constexpr wchar_t kWillBeDeleted[] = L"WillBeDeleted";
inline constexpr wchar_t kWillBeStarted[] = L"WillBeStarted";
inline constexpr wchar_t kWillBeStopped[] = L"WillBeStopped";

class ServicePropertiesStorage : Common::NonCopyable {
 public:
  virtual ~ServicePropertiesStorage() = default;
  // Appends the name to the list unless it is there.
  virtual void AddService(const std::wstring& name) = 0;
  // Throws 0x450005 when no service was added.
  virtual std::vector<std::wstring> GetServices() = 0;
  virtual void SetProperties(const std::wstring& name, const ServiceProperties& properties) = 0;
  virtual ServiceProperties GetProperties(const std::wstring& name) = 0;
  virtual void SetExistingProperties(const std::wstring& name, const ServiceProperties& properties) = 0;
  virtual ServiceProperties GetExistingProperties(const std::wstring& name) = 0;
  virtual void SetFlag(const std::wstring& name, const std::wstring& flag) = 0;
  // False when the flag is absent or not "1".
  virtual bool GetFlag(const std::wstring& name, const std::wstring& flag) = 0;
};

// A missing key throws 0x450005, a refused write 0x450006. The password's key joins the hidden list before it
// is written or read. The account is written as given for LocalSystem and NetworkService, else with an empty
// or "." domain replaced by the computer's name (ConvertDotToComputerName).
class CADServicePropertiesStorage final : public ServicePropertiesStorage {
 public:
  CADServicePropertiesStorage(std::shared_ptr<CustomActionFramework::CADataInput> input,
                              std::shared_ptr<CustomActionFramework::CADataOutput> output,
                              std::shared_ptr<CustomActionFramework::HiddenProperties> hidden);
  void AddService(const std::wstring& name) override;
  std::vector<std::wstring> GetServices() override;
  void SetProperties(const std::wstring& name, const ServiceProperties& properties) override;
  ServiceProperties GetProperties(const std::wstring& name) override;
  void SetExistingProperties(const std::wstring& name, const ServiceProperties& properties) override;
  ServiceProperties GetExistingProperties(const std::wstring& name) override;
  void SetFlag(const std::wstring& name, const std::wstring& flag) override;
  bool GetFlag(const std::wstring& name, const std::wstring& flag) override;

 private:
  void Write(const std::wstring& key, const std::wstring& value);
  std::wstring Read(const std::wstring& key);

  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden_;
};

// The stored names, read once per enumeration; last first when reversed.
class CADServicesEnumerator final : public NamesEnumerator {
 public:
  CADServicesEnumerator(std::shared_ptr<ServicePropertiesStorage> storage, bool reverse)
      : storage_(std::move(storage)), reverse_(reverse) {}
  void Enumerate(NameConsumer& consumer) override;

 private:
  std::shared_ptr<ServicePropertiesStorage> storage_;
  bool reverse_;
};

}  // namespace RestartServices
