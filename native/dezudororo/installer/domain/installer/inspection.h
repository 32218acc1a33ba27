// Launch-condition inspections: inspectors that each examine one condition of the machine and report their
// findings as messages (errors or warnings) to a consumer, and the run that executes a list of them in order,
// each behind a condition, optionally stopping after the first inspector that reported an error.
//
//   DezudororoInstaller::InspectionOperation run(true);  // stop at the first error
//   run.Add(std::make_shared<DezudororoInstaller::AdminPermissionsInspector>());
//   run.Run(consumer);  // findings go to the consumer; only an inspector's own failure throws
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/noncopyable.h"

namespace DezudororoInstaller {

inline constexpr std::int32_t kMessageWarning = 0;  // the user may go on
inline constexpr std::int32_t kMessageError = 1;    // the installation must not go on
// "Failed to get the Windows Installer version.", with the Windows error or the query's result as its cause.
inline constexpr std::uint32_t kMsiVersionErrorCode = 0x00624E9A;

struct Message {
  std::int32_t kind = kMessageWarning;
  std::wstring text;
};

template <typename T>
class Consumer : Common::NonCopyable {
 public:
  virtual ~Consumer() = default;
  virtual void Consume(T item) = 0;
};

using MessageConsumer = Consumer<const Message&>;

// A consumer that keeps what it receives, in order; the derived class's Consume decides what else happens.
template <typename Item>
class CollectingConsumer : public Consumer<const Item&> {
 public:
  void Clear() { issues_.clear(); }
  std::vector<Item> GetIssues() const { return issues_; }
  bool HasIssues() const { return !issues_.empty(); }

 protected:
  void Keep(const Item& item) { issues_.push_back(item); }

 private:
  std::vector<Item> issues_;
};

class Condition : Common::NonCopyable {
 public:
  virtual ~Condition() = default;
  virtual bool IsTrue() = 0;
};

class StaticCondition final : public Condition {
 public:
  explicit StaticCondition(bool value) : value_(value) {}
  bool IsTrue() override { return value_; }

 private:
  bool value_;
};

class Inspector : Common::NonCopyable {
 public:
  virtual ~Inspector() = default;
  // Reports zero or more messages; may throw Common::Error.
  virtual void Examine(MessageConsumer& consumer) = 0;
};

class InspectionOperation : Common::NonCopyable {
 public:
  explicit InspectionOperation(bool stop_at_first_error) : stop_at_first_error_(stop_at_first_error) {}
  virtual ~InspectionOperation() = default;

  void Add(std::shared_ptr<Condition> condition, std::shared_ptr<Inspector> inspector);
  // Behind the process-wide always-true condition.
  void Add(std::shared_ptr<Inspector> inspector);
  // Examines each entry whose condition holds, in order; with stop-at-first-error set, stops after the entry
  // during which an error message was reported. An inspector's Common::Error leaves Run.
  void Run(MessageConsumer& consumer);

 private:
  bool stop_at_first_error_;
  std::list<std::pair<std::shared_ptr<Condition>, std::shared_ptr<Inspector>>> entries_;
};

// A Windows version to test against; -1 leaves a field out of the test.
struct WindowsVersion {
  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t service_pack_major = -1;
  std::int32_t service_pack_minor = -1;
};

// VerifyVersionInfoW of the fields given, each with the comparison (VER_EQUAL, VER_LESS, ...); with several
// fields the comparison applies to the version as a whole.
bool CompareWindowsVersion(const WindowsVersion& version, BYTE comparison);
inline bool IsWindowsVersionEqual(const WindowsVersion& version) {
  return CompareWindowsVersion(version, VER_EQUAL);
}
inline bool IsWindowsVersionLess(const WindowsVersion& version) {
  return CompareWindowsVersion(version, VER_LESS);
}

// An error when Windows is older than 5.1 with service pack 3.
class SystemVersionInspector final : public Inspector {
 public:
  void Examine(MessageConsumer& consumer) override;
};

// An error when a 32-bit program runs on a 64-bit system: never in this 64-bit program.
class CheckBitnessInspector final : public Inspector {
 public:
  void Examine(MessageConsumer& consumer) override;
};

// An error when the user is no administrator.
class AdminPermissionsInspector final : public Inspector {
 public:
  void Examine(MessageConsumer& consumer) override;
};

// An error when the system folder's msi.dll is older than 3.1.0.0; throws 0x00624E9A when its version
// cannot be read.
class MsiVersionInspector final : public Inspector {
 public:
  void Examine(MessageConsumer& consumer) override;
};

// An error when the "msiserver" service is neither stopped nor accepts a stop (another installation runs); a
// warning when its state cannot be read.
class ConcurrentInstallationInspector final : public Inspector {
 public:
  void Examine(MessageConsumer& consumer) override;
};

namespace detail {
// The machine's answers the inspectors use, replaceable by tests; the system folder comes through the NT call
// layer.
struct InspectionCalls {
  bool (*is_user_admin)();
  // MsiGetFileVersionW (msi.dll's ordinal 195).
  UINT(WINAPI* get_file_version)
  (LPCWSTR path, LPWSTR version, DWORD* version_size, LPWSTR language, DWORD* language_size);
  // Through ServiceSupp::WindowsService on this machine; both throw Common::Error.
  bool (*is_service_stopped)(const std::wstring& name);
  bool (*service_accepts_stop)(const std::wstring& name);
};
extern InspectionCalls g_inspection_calls;
}  // namespace detail

}  // namespace DezudororoInstaller
