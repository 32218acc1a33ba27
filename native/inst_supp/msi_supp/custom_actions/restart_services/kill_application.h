// Ending every running copy of the product's management console: the console's file name handed to the
// command factory by ApplicationsEnumerator, and the command that finds that program's processes (by file
// name, in any letter case) and terminates them in ascending id order.
//
//   RestartServices::KillApplication(tracer, RestartServices::kConsoleFileName, processes).Execute();
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/msi_services.h"

namespace RestartServices {

// The management console's program file.
inline constexpr wchar_t kConsoleFileName[] = L"TollvanisConsole.exe";
inline constexpr std::uint32_t kTerminateTimeoutMs = 20000;

// Hands the console's file name to the consumer, once.
class ApplicationsEnumerator final : public NamesEnumerator {
 public:
  void Enumerate(NameConsumer& consumer) override { consumer.Consume(kConsoleFileName); }
};

// Never throws a Common::Error: a process that cannot be ended is logged and the others are still ended.
class KillApplication final : public CustomActionFramework::Command {
 public:
  KillApplication(CustomActionFramework::TracerPtr tracer, std::wstring name,
                  std::shared_ptr<ProcessManager> processes);
  void Execute() override;
  // The ids of the running processes of that file name; 0x22F0003 when the processes cannot be listed.
  std::set<std::uint32_t> GetApplications(const std::wstring& name);

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<ProcessManager> processes_;
};

}  // namespace RestartServices
