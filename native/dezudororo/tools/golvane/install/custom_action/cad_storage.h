// What the immediate registration action hands to the deferred ones: typed access to the keys of the
// registration CustomActionData family, and the agents that can be registered, per registration environment.
//
//   Registration::CadStorage storage(input, output, hidden);
//   storage.SetToken(token);                         // hidden: "******" in the log
//   storage.SetWillBeRegistered(L"brimwald", true);  // brimwald_WillBeRegistered = 1
//   Registration::AgentsEnumerator(L"cloud").Enumerate(consumer);  // brimwald only
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace Registration {

// PrepareToRegisterOnVexmor, RegisterOnVexmor and UnregisterOnVexmor.
inline constexpr GUID kRegistrationFamily = {
    0xEF42A543, 0x6462, 0x409E, {0x80, 0x3E, 0x2E, 0x58, 0x0E, 0x22, 0x32, 0xDF}};

// The registration environment that selects the cloud table and the cloud registration; any other text is
// on-premise.
inline constexpr wchar_t kCloudEnvironment[] = L"cloud";

struct Agent {
  std::wstring Name;         // handed to the registration tool
  std::wstring DisplayName;  // shown to the user; the key of the agent's call and result
  std::wstring Feature;      // the installer feature that decides the agent's fate
};

class CadStorage : Common::NonCopyable {
 public:
  CadStorage(std::shared_ptr<CustomActionFramework::CADataInput> input,
             std::shared_ptr<CustomActionFramework::CADataOutput> output,
             std::shared_ptr<CustomActionFramework::HiddenProperties> hidden)
      : input_(std::move(input)), output_(std::move(output)), hidden_(std::move(hidden)) {}

  static std::wstring MakeAgentKey(const std::wstring& name, const wchar_t* flag) {
    return name + L"_" + flag;
  }

  void SetAddress(const std::wstring& value);
  void SetLogin(const std::wstring& value);
  void SetPassword(const std::wstring& value);  // hidden
  void SetTenant(const std::wstring& value);
  void SetToken(const std::wstring& value);  // hidden
  void SetToolDir(const std::wstring& value);
  void SetRegistrationEnvironment(const std::wstring& value);
  void SetRegistrationRequired(const std::wstring& value);
  void SetTransportTypeIsCASystem(bool value);
  void SetTransportTypeIsCABundle(bool value);
  void SetPinnedPublicKey(const std::wstring& value);
  void SetDeploymentTag(const std::wstring& value);
  void SetWillBeRegistered(const std::wstring& agent, bool value);
  void SetWillBeUpdated(const std::wstring& agent, bool value);
  void SetWillBeUnregistered(const std::wstring& agent, bool value);

  // Every read throws 0x450005 for a key the family lacks.
  // Address cut at every ";", empty pieces kept; none for an empty text.
  std::vector<std::wstring> GetAddresses();
  std::wstring GetLogin();
  std::wstring GetPassword();
  std::wstring GetTenant();
  std::wstring GetToken();
  std::wstring GetToolDir();
  std::wstring GetRegistrationEnvironment();
  std::wstring GetPinnedPublicKey();
  std::wstring GetDeploymentTag();
  // True only for exactly "1".
  bool IsRegistrationRequired();
  bool TransportTypeIsCASystem();
  bool TransportTypeIsCABundle();
  bool WillBeRegistered(const std::wstring& agent);
  bool WillBeUpdated(const std::wstring& agent);
  bool WillBeUnregistered(const std::wstring& agent);

 private:
  void Set(const std::wstring& key, const std::wstring& value) { input_->SetProperty(key, value); }
  void SetHidden(const std::wstring& key, const std::wstring& value);
  std::wstring Get(const std::wstring& key) { return output_->GetProperty(key); }
  std::wstring GetHidden(const std::wstring& key);
  bool GetFlag(const std::wstring& key) { return Get(key) == L"1"; }

  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden_;
};

class AgentConsumer : Common::NonCopyable {
 public:
  virtual ~AgentConsumer() = default;
  virtual void OnAgent(const Agent& agent) = 0;
};

// The cloud table for exactly "cloud", the on-premise one otherwise.
const std::vector<Agent>& GetAgents(const std::wstring& environment);

class AgentsEnumerator {
 public:
  explicit AgentsEnumerator(std::wstring environment) : environment_(std::move(environment)) {}
  // Each agent of the table in order; the consumer's exception ends the walk.
  void Enumerate(AgentConsumer& consumer) const;

 private:
  std::wstring environment_;
};

}  // namespace Registration
