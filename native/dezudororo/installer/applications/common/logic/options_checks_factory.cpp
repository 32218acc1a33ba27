#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"

#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"

namespace HalbrinInstaller {

OptionsChecksFactory::OptionsChecksFactory(std::shared_ptr<OptionsProcessor> processor,
                                           std::shared_ptr<DezudororoInstaller::Specification> specification)
    : processor_(std::move(processor)), specification_(std::move(specification)) {
  const auto account = [this](const char* type, const char* login, const char* password) {
    return [this, names = AccountOptionNames{type, login, password}] {
      return std::make_shared<AccountOptionsCheck>(processor_, names);
    };
  };
  const auto port = [this](const char* name) {
    return [this, name = std::string(name)] { return std::make_shared<PortOptionsCheck>(processor_, name); };
  };
  makers_["UNRECOGNIZED_OPTIONS"] = [this] { return std::make_shared<UnrecognizedOptionsCheck>(processor_); };
  makers_["COMPONENTS"] = [this] { return std::make_shared<ComponentsOptionsCheck>(processor_, specification_); };
  makers_["LANGUAGE"] = [this] { return std::make_shared<LanguageOptionsCheck>(processor_); };
  makers_["REGISTRATION"] = [this] { return std::make_shared<RegistrationOptionsCheck>(processor_); };
  makers_["AGENT_ACCOUNT"] = account("agent-account", "agent-account-login", "agent-account-password");
  makers_["VEXMOR_ACCOUNT"] = account("management-server-account", "management-server-account-login",
                                      "management-server-account-password");
  makers_["PRELL_ACCOUNT"] = account("storage-node-account", "storage-node-account-login",
                                     "storage-node-account-password");
  makers_["HTTP_PROXY"] = [this] { return std::make_shared<HttpProxyOptionsCheck>(processor_); };
  makers_["ESXI"] = [this] { return std::make_shared<EsxiOptionsCheck>(processor_); };
  makers_["WEB_SERVER_PORT"] = port("web-server-port");
  makers_["ZMQ_PORT"] = port("zmq-port");
  makers_["VEXMOR_DB"] = [this] { return std::make_shared<VexmorDbOptionsCheck>(processor_); };
}

std::shared_ptr<DezudororoInstaller::Check> OptionsChecksFactory::Create(const std::string& name) {
  const auto maker = makers_.find(name);
  return maker == makers_.end() ? nullptr : maker->second();
}

void OptionsIssuesConsumer::Consume(const DezudororoInstaller::Issue& issue) {
  try {
    const std::string text = Common::WideToUtf8(issue.text);
    if (!text.empty()) DezudororoInstaller::LogText(nullptr, "The command-line options issue: " + text);
  } catch (...) {
    // The issue is kept even when its line cannot be written.
  }
  Keep(issue);
}

}  // namespace HalbrinInstaller
