// The option checks made by name, bound to the options processor and the installation specification, and
// the consumer that logs and keeps the issues they report.
//
//   HalbrinInstaller::OptionsChecksFactory factory(processor, specification);
//   if (auto check = factory.Create("WEB_SERVER_PORT")) check->Verify(issues);  // null for an unknown name
//   if (issues.HasIssues()) ShowHelp(issues.GetIssues());
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/option_checks.h"

namespace DezudororoInstaller {

class ChecksFactory : Common::NonCopyable {
 public:
  virtual ~ChecksFactory() = default;
  // A new check on each call; null for a name without a maker.
  virtual std::shared_ptr<Check> Create(const std::string& name) = 0;
};

}  // namespace DezudororoInstaller

namespace HalbrinInstaller {

// "UNRECOGNIZED_OPTIONS", "COMPONENTS", "LANGUAGE", "REGISTRATION", "AGENT_ACCOUNT", "VEXMOR_ACCOUNT",
// "PRELL_ACCOUNT", "HTTP_PROXY", "ESXI", "WEB_SERVER_PORT", "ZMQ_PORT", "VEXMOR_DB"; names compared exactly.
class OptionsChecksFactory final : public DezudororoInstaller::ChecksFactory {
 public:
  OptionsChecksFactory(std::shared_ptr<OptionsProcessor> processor,
                       std::shared_ptr<DezudororoInstaller::Specification> specification);
  std::shared_ptr<DezudororoInstaller::Check> Create(const std::string& name) override;

 private:
  // Each maker reads the factory's references when it runs: they live no longer than the factory.
  std::map<std::string, std::function<std::shared_ptr<DezudororoInstaller::Check>()>> makers_;
  std::shared_ptr<OptionsProcessor> processor_;
  std::shared_ptr<DezudororoInstaller::Specification> specification_;
};

// Logs each issue ("The command-line options issue: <text>" on the default channel, nothing for an empty
// text) and keeps a copy in the order received. Filled on the batch's worker, read once the batch has ended.
class OptionsIssuesConsumer final : public DezudororoInstaller::CollectingConsumer<DezudororoInstaller::Issue> {
 public:
  void Consume(const DezudororoInstaller::Issue& issue) override;
};

}  // namespace HalbrinInstaller
