// A Windows service as the custom actions see it: its description record, its recovery policy and the
// operations on it. ServiceSupp::WindowsService (windows_service.h) is the implementation on the Service
// Control Manager; callers hold it as std::shared_ptr<ServiceSupp::Service>.
//
//   ServiceSupp::ServiceParameters record;
//   record.ServiceName = L"svc";
//   record.BinaryPathName = L"\"C:\\Program Files\\svc.exe\"";
//   service->Create(record);  // type, start type and error control "not given": own process, auto, normal
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ServiceSupp {

// The three numbers that mean "not given": Create puts the usual value in their place, SetConfig leaves the
// setting unchanged.
inline constexpr std::uint32_t kServiceTypeNotGiven = 257;
inline constexpr std::uint32_t kStartTypeNotGiven = 5;
inline constexpr std::uint32_t kErrorControlNotGiven = 4;

struct ServiceParameters {
  std::wstring ServiceName;
  std::uint32_t ServiceType = kServiceTypeNotGiven;
  std::uint32_t StartType = kStartTypeNotGiven;
  std::uint32_t ErrorControl = kErrorControlNotGiven;
  std::wstring BinaryPathName;
  std::wstring LoadOrderGroup;
  std::vector<std::wstring> Dependencies;  // group names keep the manager's group prefix
  std::wstring ServiceStartName;           // empty: LocalSystem
  std::wstring Password;                   // written only, never read back
  std::wstring DisplayName;

  // Different unless every field matches; account names are compared in their full form, regardless of case.
  bool operator!=(const ServiceParameters& other) const;
};

class ServiceRecoveryPolicy {
 public:
  struct Action {
    std::uint32_t type;  // SC_ACTION_NONE 0 to SC_ACTION_RUN_COMMAND 3
    std::uint32_t delay_ms;
  };

  void AddAction(std::uint32_t type, std::uint32_t delay_ms) { actions_.push_back({type, delay_ms}); }
  std::vector<Action> GetActions() const { return actions_; }
  std::size_t GetActionsCount() const { return actions_.size(); }
  std::uint32_t GetResetPeriod() const { return reset_period_; }
  void SetResetPeriod(std::uint32_t seconds) { reset_period_ = seconds; }
  const std::wstring& GetCommand() const { return command_; }
  void SetCommand(const std::wstring& command) { command_ = command; }
  bool GetFailureActionsOnNonCrashFailures() const { return non_crash_; }
  void SetFailureActionsOnNonCrashFailures(bool on) { non_crash_ = on; }

 private:
  std::vector<Action> actions_;
  std::uint32_t reset_period_ = 0;
  std::wstring command_;
  bool non_crash_ = false;
};

// Every operation throws a Common::Error of the service module (0x2BE....) with the Windows error attached.
class Service {
 public:
  virtual ~Service() = default;
  virtual void Create(const ServiceParameters& parameters) = 0;
  virtual void SetConfig(const ServiceParameters& parameters) = 0;
  virtual ServiceParameters GetConfig() = 0;
  virtual void SetDescription(const std::wstring& description) = 0;
  virtual std::wstring GetDescription() = 0;
  virtual void SetRecoveryPolicy(const std::shared_ptr<ServiceRecoveryPolicy>& policy) = 0;
  virtual std::shared_ptr<ServiceRecoveryPolicy> GetRecoveryPolicy() = 0;
  virtual void SetDelayedAutoStart(bool on) = 0;
  virtual bool IsDelayedAutoStart() = 0;
  virtual void SetLaunchProtected() = 0;
  virtual bool IsLaunchProtected() = 0;
  virtual void Delete() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsExist() = 0;
  virtual bool IsStopped() = 0;
  virtual bool IsStoppable() = 0;
  virtual std::uint32_t GetProcessId() = 0;
};

}  // namespace ServiceSupp
