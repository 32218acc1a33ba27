// How commands read and write named values: installer properties of the running action through
// `PropertyStorageApi`, and their family's CustomActionData through the traced writer and reader, which log
// every value they move with the hidden ones ("MsiHiddenProperties" of the common branch) masked.
//
//   // immediate
//   auto input = CustomActionFramework::CreateCADataInput(kServiceFamily);
//   input->RememberInputProperty(L"SERVICE_PASSWORD");
//   // deferred, rollback or commit
//   std::wstring password = CustomActionFramework::CreateCADataOutput(kServiceFamily)->GetProperty(
//       L"SERVICE_PASSWORD");
//
// A value line reads "<scope>: propertyName = <name>, value = <value or ******>". The factories take the
// installer handle and the tracer from the action context; failures are thrown as Common::Error.
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <set>
#include <string>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace CustomActionFramework {

// The family of the installation-wide settings ("MsiHiddenProperties", "ENABLE_COMMON_ERRORS",
// "CURRENT_LANGUAGE"): the all-zero GUID.
inline constexpr GUID kCommonFamily = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr wchar_t kHiddenPropertiesName[] = L"MsiHiddenProperties";
inline constexpr wchar_t kHiddenValueMask[] = L"******";

class PropertyStorageApi : Common::NonCopyable {
 public:
  virtual ~PropertyStorageApi() = default;
  // True with the value when the property can be read.
  virtual bool GetProperty(const std::wstring& name, std::wstring& value) = 0;
  virtual bool SetProperty(const std::wstring& name, const std::wstring& value) = 0;
};

// The installer properties of one installation (msi_api::getprop and setprop, which log their failures).
class CMDProperties final : public PropertyStorageApi {
 public:
  explicit CMDProperties(MSIHANDLE install) : install_(install) {}
  bool GetProperty(const std::wstring& name, std::wstring& value) override;
  bool SetProperty(const std::wstring& name, const std::wstring& value) override;

 private:
  MSIHANDLE install_;
};

class HiddenProperties : Common::NonCopyable {
 public:
  virtual ~HiddenProperties() = default;
  virtual bool IsHidden(const std::wstring& name) = 0;
  virtual void Add(const std::wstring& name) = 0;
};

// The ";"-separated "MsiHiddenProperties" of a storage, compared exactly.
class CADHiddenProperties final : public HiddenProperties {
 public:
  // Throws 0x450005 naming "MsiHiddenProperties" when the storage cannot read it.
  explicit CADHiddenProperties(PropertyStorageApi& storage);
  bool IsHidden(const std::wstring& name) override;
  void Add(const std::wstring& name) override;

 private:
  std::set<std::wstring> names_;
};

// The writer of one family.
class CADataInput : Common::NonCopyable {
 public:
  virtual ~CADataInput() = default;
  // Copies the installer property of that name into the family under the same name.
  virtual void RememberInputProperty(const std::wstring& name) = 0;
  virtual void SetProperty(const std::wstring& name, const std::wstring& value) = 0;
};

// The reader of one family.
class CADataOutput : Common::NonCopyable {
 public:
  virtual ~CADataOutput() = default;
  virtual std::wstring GetProperty(const std::wstring& name) = 0;
};

class CADataInputTraced final : public CADataInput {
 public:
  CADataInputTraced(TracerPtr tracer, std::shared_ptr<CustomActionData> data,
                    std::shared_ptr<PropertyStorageApi> properties, std::shared_ptr<HiddenProperties> hidden);
  void RememberInputProperty(const std::wstring& name) override;
  void SetProperty(const std::wstring& name, const std::wstring& value) override;

 private:
  TracerPtr tracer_;
  std::shared_ptr<CustomActionData> data_;
  std::shared_ptr<PropertyStorageApi> properties_;
  std::shared_ptr<HiddenProperties> hidden_;
};

class CADataOutputTraced final : public CADataOutput {
 public:
  CADataOutputTraced(TracerPtr tracer, std::shared_ptr<CustomActionData> data,
                     std::shared_ptr<HiddenProperties> hidden);
  std::wstring GetProperty(const std::wstring& name) override;

 private:
  TracerPtr tracer_;
  std::shared_ptr<CustomActionData> data_;
  std::shared_ptr<HiddenProperties> hidden_;
};

// A family's branch of the store as a property storage (GetProperty and SetProperty of the store).
class CADataPropertyStorage final : public PropertyStorageApi {
 public:
  explicit CADataPropertyStorage(std::shared_ptr<CustomActionData> data) : data_(std::move(data)) {}
  bool GetProperty(const std::wstring& name, std::wstring& value) override;
  bool SetProperty(const std::wstring& name, const std::wstring& value) override;

 private:
  std::shared_ptr<CustomActionData> data_;
};

// The store opened for a family for the running action; throws 0xDC001A when the store refused the branch
// (ca_data::Refused), 0x450001 when it cannot be opened otherwise.
std::shared_ptr<CustomActionData> OpenCustomActionData(const GUID& family);
// The error of a refused store (0xDC001A, "Failed to open the custom action data."), for the steps that open
// the store themselves.
Common::Error MakeStoreRefusedError(const Common::ErrorLocation& site);
// The common branch of the running action's store.
std::shared_ptr<PropertyStorageApi> CreateCommonBranchStorage();

std::shared_ptr<PropertyStorageApi> CreateCMDProperties();
// Read from the common branch; throws 0x450005 when it has no "MsiHiddenProperties".
std::shared_ptr<HiddenProperties> CreateHiddenProperties();
std::shared_ptr<CADataInput> CreateCADataInput(const GUID& family);
std::shared_ptr<CADataInput> CreateCADataInputWithHidden(const GUID& family, std::shared_ptr<HiddenProperties> hidden);
std::shared_ptr<CADataOutput> CreateCADataOutput(const GUID& family);
std::shared_ptr<CADataOutput> CreateCADataOutputWithHidden(const GUID& family,
                                                           std::shared_ptr<HiddenProperties> hidden);

// Every token of text between occurrences of separator, in an ordered set.
std::set<std::wstring> SplitList(const std::wstring& text, const std::wstring& separator);

}  // namespace CustomActionFramework
