#include "dezudororo/tools/golvane/install/custom_action/cad_storage.h"

#include "common/messages.h"
#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace Registration {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr wchar_t kPassword[] = L"Password";
constexpr wchar_t kToken[] = L"Token";
constexpr wchar_t kWillBeRegistered[] = L"WillBeRegistered";
constexpr wchar_t kWillBeUpdated[] = L"WillBeUpdated";
constexpr wchar_t kWillBeUnregistered[] = L"WillBeUnregistered";

const wchar_t* Flag(bool value) {
  return value ? L"1" : L"0";
}

}  // namespace

void CadStorage::SetHidden(const std::wstring& key, const std::wstring& value) {
  hidden_->Add(key);
  Set(key, value);
}

std::wstring CadStorage::GetHidden(const std::wstring& key) {
  hidden_->Add(key);
  return Get(key);
}

void CadStorage::SetAddress(const std::wstring& value) {
  Set(L"Address", value);
}
void CadStorage::SetLogin(const std::wstring& value) {
  Set(L"Login", value);
}
void CadStorage::SetPassword(const std::wstring& value) {
  SetHidden(kPassword, value);
}
void CadStorage::SetTenant(const std::wstring& value) {
  Set(L"Tenant", value);
}
void CadStorage::SetToken(const std::wstring& value) {
  SetHidden(kToken, value);
}
void CadStorage::SetToolDir(const std::wstring& value) {
  Set(L"ToolDir", value);
}
void CadStorage::SetRegistrationEnvironment(const std::wstring& value) {
  Set(L"RegistrationEnvironment", value);
}
void CadStorage::SetRegistrationRequired(const std::wstring& value) {
  Set(L"RegistrationRequired", value);
}
void CadStorage::SetTransportTypeIsCASystem(bool value) {
  Set(L"TransportTypeIsCASystem", Flag(value));
}
void CadStorage::SetTransportTypeIsCABundle(bool value) {
  Set(L"TransportTypeIsCABundle", Flag(value));
}
void CadStorage::SetPinnedPublicKey(const std::wstring& value) {
  Set(L"PinnedPublicKey", value);
}
void CadStorage::SetDeploymentTag(const std::wstring& value) {
  Set(L"DeploymentTag", value);
}

void CadStorage::SetWillBeRegistered(const std::wstring& agent, bool value) {
  Set(MakeAgentKey(agent, kWillBeRegistered), Flag(value));
}
void CadStorage::SetWillBeUpdated(const std::wstring& agent, bool value) {
  Set(MakeAgentKey(agent, kWillBeUpdated), Flag(value));
}
void CadStorage::SetWillBeUnregistered(const std::wstring& agent, bool value) {
  Set(MakeAgentKey(agent, kWillBeUnregistered), Flag(value));
}

std::vector<std::wstring> CadStorage::GetAddresses() {
  return Common::Split(Get(L"Address"), L";");
}
std::wstring CadStorage::GetLogin() {
  return Get(L"Login");
}
std::wstring CadStorage::GetPassword() {
  return GetHidden(kPassword);
}
std::wstring CadStorage::GetTenant() {
  return Get(L"Tenant");
}
std::wstring CadStorage::GetToken() {
  return GetHidden(kToken);
}
std::wstring CadStorage::GetToolDir() {
  return Get(L"ToolDir");
}
std::wstring CadStorage::GetRegistrationEnvironment() {
  return Get(L"RegistrationEnvironment");
}
std::wstring CadStorage::GetPinnedPublicKey() {
  return Get(L"PinnedPublicKey");
}
std::wstring CadStorage::GetDeploymentTag() {
  return Get(L"DeploymentTag");
}
bool CadStorage::IsRegistrationRequired() {
  return GetFlag(L"RegistrationRequired");
}
bool CadStorage::TransportTypeIsCASystem() {
  return GetFlag(L"TransportTypeIsCASystem");
}
bool CadStorage::TransportTypeIsCABundle() {
  return GetFlag(L"TransportTypeIsCABundle");
}
bool CadStorage::WillBeRegistered(const std::wstring& agent) {
  return GetFlag(MakeAgentKey(agent, kWillBeRegistered));
}
bool CadStorage::WillBeUpdated(const std::wstring& agent) {
  return GetFlag(MakeAgentKey(agent, kWillBeUpdated));
}
bool CadStorage::WillBeUnregistered(const std::wstring& agent) {
  return GetFlag(MakeAgentKey(agent, kWillBeUnregistered));
}

const std::vector<Agent>& GetAgents(const std::wstring& environment) {
  // Built on first use, with the display names of the catalogue in use then.
  static const std::vector<Agent> cloud = {
      {L"brimwald", Common::GetMessageText(Msg::AgentBrimwald), L"BrimwaldMspComponents"}};
  static const std::vector<Agent> on_premise = {
      {L"brimwald", Common::GetMessageText(Msg::AgentBrimwald), L"AgentsCoreComponents"},
      {L"prell", Common::GetMessageText(Msg::AgentPrell), L"StorageServer"},
      {L"zazavir_izodoro", Common::GetMessageText(Msg::AgentZazavirIzodoro), L"CatalogBrowser"}};
  return environment == kCloudEnvironment ? cloud : on_premise;
}

void AgentsEnumerator::Enumerate(AgentConsumer& consumer) const {
  for (const Agent& agent : GetAgents(environment_)) consumer.OnAgent(agent);
}

}  // namespace Registration
