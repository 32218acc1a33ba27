#include "dezudororo/tools/golvane/install/custom_action/registration_actions.h"

#include "common/messages.h"
#include "common/text_format.h"
#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace Registration {
namespace {

namespace Msg = CustomActionFramework::Msg;
using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr wchar_t kHidden[] = L"******";

std::wstring Message(std::uint32_t key) {
  return Common::GetMessageText(key);
}

std::wstring Message(std::uint32_t key, std::initializer_list<std::wstring> arguments) {
  return Common::Format(std::wstring(Common::GetMessageText(key)), arguments);
}

void TraceSetting(CustomActionFramework::Tracer& tracer, const wchar_t* word, const std::wstring& value) {
  Trace(tracer, word) << L" = " << value;
}

void TraceSetting(CustomActionFramework::Tracer& tracer, const wchar_t* word, bool value) {
  Trace(tracer, word) << L" = " << value;
}

void TraceAgent(CustomActionFramework::Tracer& tracer, const Agent& agent) {
  Trace(tracer, L"agent.Name") << L" = " << agent.Name << L", " << L"agent.DisplayName" << L" = "
                               << agent.DisplayName;
}

bool Failed(const Common::Error& error) {
  return static_cast<bool>(error);
}

// A Cancel the installer answered while a call reported progress ends the action as cancelled (1602), rather
// than counting as that agent's failure.
void ThrowIfCancelled(const Results& results) {
  for (const auto& [name, error] : results) {
    if (Common::Error::GetCode(error) == CustomActionFramework::kUserCancelledErrorCode) throw error;
  }
}

}  // namespace

void LogResultLines(CustomActionFramework::Tracer& tracer, const Results& results) {
  for (const auto& [name, error] : results) {
    Trace(tracer, Common::Format(std::wstring(L"{0}: {1}."), {name, Failed(error) ? L"failed" : L"success"}));
  }
}

std::wstring EscapeBackslashes(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    escaped += c;
    if (c == L'\\') escaped += L'\u200B';
  }
  return escaped;
}

void Prepare::Execute() {
  ScopeTrace scope(tracer_, L"Registration::Prepare::Execute");
  const std::wstring address = properties_->GetAddress();
  TraceSetting(*tracer_, L"address", address);
  storage_->SetAddress(address);
  address_is_specified_ = !address.empty();
  TraceSetting(*tracer_, L"AddressIsSpecified", address_is_specified_);

  const std::wstring login = properties_->GetLogin();
  TraceSetting(*tracer_, L"login", login);
  storage_->SetLogin(login);
  storage_->SetPassword(properties_->GetPassword());
  const std::wstring tenant = properties_->GetTenant();
  TraceSetting(*tracer_, L"tenant", tenant);
  storage_->SetTenant(tenant);
  const std::wstring token = properties_->GetToken();
  TraceSetting(*tracer_, L"token", std::wstring(kHidden));
  storage_->SetToken(token);

  const std::wstring tool_dir = properties_->GetToolDir();
  TraceSetting(*tracer_, L"toolDir", tool_dir);
  if (tool_dir.empty()) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kToolDirErrorCode,
                                       Common::GetMessageText(Msg::RegistrationToolDirMissing));
  }
  storage_->SetToolDir(tool_dir);

  const std::wstring environment = properties_->GetRegistrationEnvironment();
  TraceSetting(*tracer_, L"environment", environment);
  storage_->SetRegistrationEnvironment(environment);
  const std::wstring required = properties_->GetRegistrationRequired();
  TraceSetting(*tracer_, L"registrationRequired", required);
  storage_->SetRegistrationRequired(required);
  const bool ca_system = properties_->IsTransportTypeCASystem();
  TraceSetting(*tracer_, L"transportTypeIsCASystem", ca_system);
  storage_->SetTransportTypeIsCASystem(ca_system);
  const bool ca_bundle = properties_->IsTransportTypeCABundle();
  TraceSetting(*tracer_, L"transportTypeIsCABundle", ca_bundle);
  storage_->SetTransportTypeIsCABundle(ca_bundle);
  const std::wstring pinned = properties_->GetPinnedPublicKey();
  TraceSetting(*tracer_, L"pinnedPublicKey", pinned);
  storage_->SetPinnedPublicKey(pinned);
  const std::wstring tag = properties_->GetDeploymentTag();
  TraceSetting(*tracer_, L"deploymentTag", tag);
  storage_->SetDeploymentTag(tag);

  uninstalled_in_upgrade_ = properties_->IsUninstalledInUpgrade();
  TraceSetting(*tracer_, L"UninstalledInUpgrade", uninstalled_in_upgrade_);
  agents_->Enumerate(*this);
}

void Prepare::OnAgent(const Agent& agent) {
  TraceAgent(*tracer_, agent);
  const FeatureState state = resolver_->GetFeatureState(agent.Feature);
  Trace(*tracer_, L"agent.Feature") << L" = " << agent.Feature << L", " << L"installed" << L" = "
                                    << state.installed << L", " << L"action" << L" = " << state.action;
  const bool will_be_registered =
      address_is_specified_ && state.installed == kInstallStateAbsent && state.action == kInstallStateLocal;
  TraceSetting(*tracer_, L"willBeRegistered", will_be_registered);
  storage_->SetWillBeRegistered(agent.Name, will_be_registered);
  const bool will_be_updated =
      state.installed == kInstallStateLocal &&
      (state.action == -1 || state.action == kInstallStateLocal || state.action == kInstallStateDefault);
  TraceSetting(*tracer_, L"willBeUpdated", will_be_updated);
  storage_->SetWillBeUpdated(agent.Name, will_be_updated);
  const bool will_be_unregistered = state.installed == kInstallStateLocal &&
                                    state.action == kInstallStateAbsent && !uninstalled_in_upgrade_;
  TraceSetting(*tracer_, L"willBeUnregistered", will_be_unregistered);
  storage_->SetWillBeUnregistered(agent.Name, will_be_unregistered);
  if (will_be_registered || will_be_updated || will_be_unregistered) {
    progress_->AddExpectedTicks(will_be_unregistered ? kUnregistrationTicks : kRegistrationTicks);
  }
}

std::wstring Register::RecognizeAddress() {
  Trace(*tracer_, L"Recognize valid registration address...");
  const std::vector<std::wstring> addresses = storage_->GetAddresses();
  if (addresses.empty()) {
    Trace(*tracer_, L"Registration address is not specified.");
    return {};
  }
  if (addresses.size() == 1) {
    Trace(*tracer_, L"One registration address is specified.");
    return addresses.front();
  }
  Trace(*tracer_, L"More then one registration address is specified.");
  try {
    return tool_->CheckAddresses(addresses, Message(Msg::RegistrationManagementServer));
  } catch (const Common::Error& error) {
    Trace(*tracer_, L"Failed to recognized valid registration address:\r\n")
        << Common::FormatErrorChain(error);
    return {};
  }
}

void Register::Execute() {
  ScopeTrace scope(tracer_, L"Registration::Register::Execute");
  address_ = RecognizeAddress();
  TraceSetting(*tracer_, L"Address", address_);
  tenant_ = storage_->GetTenant();
  TraceSetting(*tracer_, L"Tenant", tenant_);
  token_ = storage_->GetToken();
  TraceSetting(*tracer_, L"Token", std::wstring(kHidden));
  login_ = storage_->GetLogin();
  TraceSetting(*tracer_, L"Login", login_);
  password_ = storage_->GetPassword();
  agents_->Enumerate(*this);
  if (executor_->IsEmpty()) return;
  executor_->Run();
  Results failed = CollectFailedResults();
  while (!failed.empty()) {
    std::wstring failures;
    std::wstring commands;
    for (const auto& [name, error] : failed) {
      Trace(*tracer_, Common::FormatErrorChain(error));
      failures += Message(Msg::RegistrationFailedComponent, {name, Common::Error::ToString(error)});
      commands +=
          Message(Msg::RegistrationManualCommand, {name, EscapeBackslashes(GetArgumentsField(error))});
    }
    const std::int32_t answer = ShowFailInInstaller(failures, commands);
    if (answer == kAnswerCancel) {
      Trace(*tracer_, L"Received Cancel response. Installation will fail.");
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kCancelledErrorCode,
                                         Common::GetMessageText(Msg::CancelledByUser));
    }
    if (answer == kAnswerRetry) {
      Trace(*tracer_, L"Received Retry response. Installation will continue with registration.");
      failed.clear();
      executor_->Run();
      failed = CollectFailedResults();
      continue;
    }
    if (answer == kAnswerIgnore) {
      Trace(*tracer_, L"Received Ignore response. Installation will continue without registration.");
      break;
    }
    if (storage_->IsRegistrationRequired()) {
      Trace(*tracer_, L"Received unknown response '") << answer << L"'. Installation will fail.";
      const std::wstring text = Message(Msg::RegistrationRequiredFailed, {L"REGISTRATION_REQUIRED"});
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kRequiredErrorCode, text.c_str());
    }
    Trace(*tracer_, L"Received unknown response '")
        << answer << L"'. Installation will continue without registration.";
    break;
  }
}

void Register::OnAgent(const Agent& agent) {
  TraceAgent(*tracer_, agent);
  const bool register_agent = storage_->WillBeRegistered(agent.Name);
  const bool update = storage_->WillBeUpdated(agent.Name);
  if (!register_agent && !update) {
    Trace(*tracer_, agent.DisplayName) << L" is not to be registered. Skipped.";
    return;
  }
  Trace(*tracer_, L"Registering ") << agent.DisplayName << L"...";
  Common::Credentials credentials;
  credentials.user = login_;
  credentials.password = password_;
  if (storage_->GetRegistrationEnvironment() == kCloudEnvironment) {
    executor_->Add(agent.DisplayName,
                   DezudororoInstaller::MakeCall(tool_.get(), &GolvaneTool::RegisterCloud, agent.Name,
                                                 agent.DisplayName, address_, credentials, token_, update));
  } else {
    executor_->Add(agent.DisplayName, DezudororoInstaller::MakeCall(
                                          tool_.get(), &GolvaneTool::RegisterOnPremise, agent.Name,
                                          agent.DisplayName, address_, credentials, tenant_, token_, update));
  }
}

Results Register::CollectFailedResults() {
  Results results = executor_->GetResults();
  Trace(*tracer_, L"Registration results:");
  LogResultLines(*tracer_, results);
  ThrowIfCancelled(results);
  std::erase_if(results, [](const auto& entry) { return !Failed(entry.second); });
  return results;
}

std::int32_t Register::ShowFailInInstaller(const std::wstring& failures, const std::wstring& commands) {
  ScopeTrace scope(tracer_, L"Registration::Register::ShowFailInInstaller");
  const std::wstring title = Message(Msg::RegistrationFailedTitle);
  const std::wstring text = Message(Msg::RegistrationFailedText, {failures, commands});
  informer_->AskUser(title, text, kFailureInteraction);
  return informer_->GetLastResult();
}

void Unregister::Execute() {
  ScopeTrace scope(tracer_, L"Registration::Unregister::Execute");
  agents_->Enumerate(*this);
  if (executor_->IsEmpty()) return;
  executor_->Run();
  LogResults();
}

void Unregister::OnAgent(const Agent& agent) {
  TraceAgent(*tracer_, agent);
  if (!storage_->WillBeUnregistered(agent.Name)) {
    Trace(*tracer_, agent.DisplayName) << L" is not to be unregistered. Skipped.";
    return;
  }
  Trace(*tracer_, L"Unregistering ") << agent.DisplayName << L"...";
  executor_->Add(agent.DisplayName, DezudororoInstaller::MakeCall(tool_.get(), &GolvaneTool::Unregister,
                                                                  agent.Name, agent.DisplayName));
}

void Unregister::LogResults() {
  const Results results = executor_->GetResults();
  Trace(*tracer_, L"Unregistration results:");
  LogResultLines(*tracer_, results);
  ThrowIfCancelled(results);
}

namespace {

std::shared_ptr<CadStorage> CreateCadStorage() {
  const std::shared_ptr<CustomActionFramework::HiddenProperties> hidden =
      CustomActionFramework::CreateHiddenProperties();
  return std::make_shared<CadStorage>(
      CustomActionFramework::CreateCADataInputWithHidden(kRegistrationFamily, hidden),
      CustomActionFramework::CreateCADataOutputWithHidden(kRegistrationFamily, hidden), hidden);
}

}  // namespace

std::unique_ptr<CustomActionFramework::Command> MakePrepareToRegisterOnVexmor() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  const std::shared_ptr<CustomActionFramework::PropertyStorageApi> access =
      CustomActionFramework::CreateCMDProperties();
  auto properties = std::make_shared<MsiProperties>(access);
  const MSIHANDLE install = CustomActionFramework::CreateContextForReading()->GetHandle();
  const std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi();
  auto resolver = std::make_shared<FeatureStateResolver>(install, access, api, MsiApi::CreateProduct(api),
                                                         ReadUpgradeTable(install));
  std::shared_ptr<CadStorage> storage = CreateCadStorage();
  std::shared_ptr<CustomActionFramework::ProgressInitializer> progress =
      CustomActionFramework::CreateProgressInitializer();
  auto agents = std::make_shared<AgentsEnumerator>(properties->GetRegistrationEnvironment());
  return std::make_unique<Prepare>(std::move(tracer), std::move(properties), std::move(resolver),
                                   std::move(storage), std::move(progress), std::move(agents));
}

std::unique_ptr<CustomActionFramework::Command> MakeRegisterOnVexmor() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  std::shared_ptr<CustomActionFramework::Informer> informer = CustomActionFramework::CreateInformer();
  std::shared_ptr<CadStorage> storage = CreateCadStorage();
  auto agents = std::make_shared<AgentsEnumerator>(storage->GetRegistrationEnvironment());
  auto tool = std::make_shared<GolvaneTool>(tracer, *storage);
  return std::make_unique<Register>(std::move(tracer), std::move(informer), std::move(storage),
                                    std::move(agents), std::move(tool));
}

std::unique_ptr<CustomActionFramework::Command> MakeUnregisterOnVexmor() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  std::shared_ptr<CadStorage> storage = CreateCadStorage();
  auto agents = std::make_shared<AgentsEnumerator>(storage->GetRegistrationEnvironment());
  auto tool = std::make_shared<GolvaneTool>(tracer, *storage);
  return std::make_unique<Unregister>(std::move(tracer), std::move(storage), std::move(agents),
                                      std::move(tool));
}

}  // namespace Registration
