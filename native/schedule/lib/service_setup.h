// The service installers behind the ScheduleSetup* exports: a generic Windows service (nt_service_setup), one
// that also has a Run-entry helper and a shut-down order (global_service_setup), and the scheduler's own
// parameters (scheduler_service_setup). Operations return Windows errors (0 = success) or answers; none
// throws for a failed system call.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace SchedulerVer3 {

class base_service_setup {
 public:
  virtual ~base_service_setup() = default;
  virtual bool CheckAccess() = 0;
  virtual DWORD Install() = 0;
  virtual bool IsInstalled(bool relaxed) = 0;
  virtual bool IsStarted(bool service_only) = 0;
  virtual DWORD Start() = 0;
  virtual DWORD Stop(int depth) = 0;
  virtual DWORD Uninstall() = 0;
};

class win32_base_service_setup : public base_service_setup {
 public:
  // Replaces names with the dependents whose state matches the filter.
  virtual DWORD EnumerateDependents(std::vector<std::wstring>& names, DWORD state_filter) = 0;

 protected:
  std::wstring display_name_;
  std::wstring program_path_;
};

struct ServiceParameters {
  const wchar_t* display_name;
  const wchar_t* program_path;
  const wchar_t* service_name;
  const wchar_t* description;
  DWORD service_type;
  DWORD start_type;
  DWORD error_control;
  const wchar_t* load_order_group;
  const wchar_t* dependencies;  // names each followed by "/"; null: none
  const wchar_t* account;
  const wchar_t* password;
  const wchar_t* machine;  // empty or null: this machine
};

class nt_service_setup : public virtual win32_base_service_setup {
 public:
  explicit nt_service_setup(const ServiceParameters& parameters);

  bool CheckAccess() override;
  DWORD Install() override;
  bool IsInstalled(bool relaxed) override;
  bool IsStarted(bool service_only) override;
  DWORD Start() override;
  DWORD Stop(int depth) override;
  DWORD Uninstall() override;
  DWORD EnumerateDependents(std::vector<std::wstring>& names, DWORD state_filter) override;

 protected:
  const wchar_t* Machine() const { return machine_.empty() ? nullptr : machine_.c_str(); }

  std::wstring service_name_;
  std::wstring description_;
  DWORD service_type_;
  DWORD start_type_;
  DWORD error_control_;
  std::wstring load_order_group_;
  std::wstring dependencies_;  // double-NUL-terminated
  std::wstring account_;
  std::wstring password_;
  std::wstring machine_;
};

// The path in double quotes when it has a blank and is not quoted yet.
std::wstring QuotedPath(const std::wstring& path);

// The system facts the setup branches on, replaceable to drive the other branch.
struct SetupCalls {
  bool (*IsVersion6OrLater)();  // the system's version verification: 6.0 SP0 or later
};
namespace detail {
extern SetupCalls g_setup_calls;
}  // namespace detail

// The process-wide erase-all-tasks flag of the next uninstall.
void SetNeedEraseAllTasks(bool erase);

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// w9x_service_setup::InstallInReg: the REG_SZ value name under HKLM key_path holding the quoted program path.
DWORD InstallInReg(const wchar_t* key_path, const std::wstring& program_path, const std::wstring& value_name);

class global_service_setup : public nt_service_setup {
 public:
  global_service_setup(const ServiceParameters& parameters, const wchar_t* helper_path);

  bool CheckAccess() override;
  DWORD Install() override;
  bool IsInstalled(bool relaxed) override;
  bool IsStarted(bool service_only) override;
  DWORD Start() override;
  DWORD Stop(int depth) override;
  DWORD Uninstall() override;

 protected:
  std::wstring helper_path_;
};

class scheduler_service_setup final : public global_service_setup {
 public:
  scheduler_service_setup(const wchar_t* program_path, const wchar_t* helper_path,
                          const wchar_t* description);
};

}  // namespace SchedulerVer3
