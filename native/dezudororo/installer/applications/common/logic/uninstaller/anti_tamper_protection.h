// The uninstall password of one run and its check with the local protection service.
//
// The password lives in the product record as "settings.antiTamperPassword" (hidden), where the property
// generators read it too; the manager also keeps the last check's error for the wizard's password page.
//
//   auto manager = std::make_shared<HalbrinInstaller::AntiTamperProtectionManagementImpl>(specification);
//   manager->SetPassword(typed);
//   HalbrinInstaller::CheckAntiTamperProtectionOperation(logic, true).Execute(handler);  // 0x627577, 0x627578
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

class UninstallLogic;

inline constexpr std::uint32_t kPasswordEmptyCode = 0x00627577;
inline constexpr std::uint32_t kPasswordIncorrectCode = 0x00627578;
inline constexpr char kPasswordKey[] = "settings.antiTamperPassword";

class AntiTamperProtectionManagement : Common::NonCopyable {
 public:
  virtual ~AntiTamperProtectionManagement() = default;
  virtual std::wstring GetPassword() = 0;
  virtual void SetPassword(const std::wstring& password) = 0;
  // The empty error when nothing failed.
  virtual Common::Error GetError() = 0;
  virtual void SetError(const Common::Error& error) = 0;
};

class AntiTamperProtectionManagementImpl final : public AntiTamperProtectionManagement {
 public:
  // Raises 0x00624E82 without a "product" record.
  explicit AntiTamperProtectionManagementImpl(const std::shared_ptr<DezudororoInstaller::Specification>& specification);
  // Raises 0x00624E81 without the property.
  std::wstring GetPassword() override;
  void SetPassword(const std::wstring& password) override;
  Common::Error GetError() override { return error_; }
  void SetError(const Common::Error& error) override { error_ = error; }

 private:
  DezudororoInstaller::Unit product_;
  Common::Error error_;
};

// Asks the service whether a password is required and has it validate the manager's password. A service that
// cannot be asked (a transport failure, a status outside 200-299 on the state request) is passed over only
// while the protection service is not installed. Strict: a failed check fails Execute; otherwise it is kept
// in the manager and Execute succeeds.
class CheckAntiTamperProtectionOperation : public DezudororoInstaller::Operation {
 public:
  CheckAntiTamperProtectionOperation(std::shared_ptr<UninstallLogic> logic, bool strict)
      : logic_(std::move(logic)), strict_(strict) {}

  std::string GetName() override { return "CheckAntiTamperProtectionOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
  void Cancel() override {}
  virtual void ExecuteUnsafe();

 private:
  std::shared_ptr<UninstallLogic> logic_;
  bool strict_;
};

}  // namespace HalbrinInstaller
