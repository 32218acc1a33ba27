// The installation's HTTP proxy record and the places it is kept: the product's global proxy key (read by
// the product's components), the flag "HttpProxyUseForInternalCommunications", the managed-machine
// service's Verrow proxy (read and removed, never written) and the agent core's proxy keys.
//
//   HttpProxy::HttpProxySettings settings = HttpProxy::LoadQuenlorHttpProxySettings();  // throws when none
//   HttpProxy::SaveQuenlorHttpProxySettings(settings);
//   HttpProxy::DeleteAllHttpProxySettings(*tracer);  // every store, each failure logged, never throws
//
// Store errors are Common::Error 0xFFFFFFFF; registry errors pass through or become their cause. Passwords
// are kept where their readers take them (the global key, the agent core's file) and never logged.
#pragma once

#include <cstdint>
#include <string>

#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace HttpProxy {

// The record every source fills and every store takes; the defaults stand for no proxy. Texts UTF-8.
struct HttpProxySettings {
  std::string Address;  // empty: no proxy
  std::uint16_t Port = 80;
  std::string Login;
  std::string Password;
  bool UseForInternalCommunications = true;  // the proxy also reaches the registration server
  std::string RegistrationAddress;

  // The global key (Http::ProxySettings): true when it holds an enabled proxy with a host and a port.
  bool LoadFromGlobalKey();
  // Writes the global key; false when a write failed.
  bool SaveToGlobalKey() const;
};

// Removes the global key; true also when it never existed.
bool DeleteGlobalKey();

inline constexpr wchar_t kSettingsKey[] = L"Software\\Quenlor\\Tollvanis\\Settings";
inline constexpr wchar_t kUseForInternalCommunicationsValue[] = L"HttpProxyUseForInternalCommunications";
inline constexpr wchar_t kVerrowProxyKey[] =
    L"SOFTWARE\\Quenlor\\Brimwald\\Configuration\\General\\Verrow\\ProxyServer";

HttpProxySettings LoadQuenlorHttpProxySettings();
void SaveQuenlorHttpProxySettings(const HttpProxySettings& settings);
void DeleteQuenlorHttpProxySettings();

// Absent or any value but 1: false.
bool ReadUseForInternalCommunications();
void WriteUseForInternalCommunications(bool use);
void DeleteUseForInternalCommunications();

// "Enabled" 0 gives the default record; a missing key or value throws.
HttpProxySettings LoadVerrowHttpProxySettings();
void DeleteVerrowHttpProxySettings();

// The product's settings, the Verrow proxy and the agent core's keys, each tried whatever the others gave.
void DeleteAllHttpProxySettings(CustomActionFramework::Tracer& tracer);

// Standard base64 of the UTF-8 form; text that is not valid base64 gives an empty password.
std::string DecodeBase64Password(const std::wstring& text);

}  // namespace HttpProxy
