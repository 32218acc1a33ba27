// The machine's HTTP proxy record written and deleted by the installer's proxy actions.
#include <windows.h>

#include <algorithm>

#include "common/assert.h"
#include "common/format_buffer.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "common/text.h"
#include "dezudororo/common/http/include/http/transport.h"
#include "winex/registry.h"
#include "winex/security.h"

namespace Http {

std::string RemoveSpaces(const std::string& text) {
  std::string result = text;
  result.erase(std::remove(result.begin(), result.end(), ' '), result.end());
  return result;
}

namespace {

// The key exists and is open to SYSTEM and Administrators alone, whatever its parent allows.
bool ProtectKey() {
  Windows::SecurityAttributes security(Windows::WellKnownSids::kLocalSystem, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE,
                                       Windows::WellKnownSids::kAdministrators, KEY_ALL_ACCESS,
                                       CONTAINER_INHERIT_ACE, nullptr);
  if (security.status != 0 ||
      !SetSecurityDescriptorControl(security.head.lpSecurityDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 1);
  return machine.CreateKey(kProxySettingsKey, 0, security) &&
         !machine.SetSecurityInformation(kProxySettingsKey, security, false);
}

}  // namespace

bool ProxySettings::SaveToRegistry() const {
  const struct {
    const wchar_t* name;
    Common::RegValueData data;
  } writes[] = {
      {L"Host", Common::Utf8ToWide(RemoveSpaces(host).c_str())},
      {L"Port", static_cast<std::uint32_t>(port)},
      {L"Login", Common::Utf8ToWide(login.c_str())},
      {L"Password", Common::Utf8ToWide(password.c_str())},
      {L"Enabled", static_cast<std::uint32_t>(host.empty() ? 0 : 1)},
  };
  bool saved = ProtectKey();
  for (const auto& write : writes) {
    saved = saved && !Common::WriteRegValue(HKEY_LOCAL_MACHINE, kProxySettingsKey, write.name, write.data, false);
  }
  if (!saved) {
    Common::TraceMessage(1, 0, 0, L"Failed to save Quenlor HTTP proxy settings");
    return false;
  }
  char line[4096];
  Common::FormatBuffer(line, sizeof(line), "Saved Quenlor HTTP proxy settings %s:%d", host.c_str(),
                       static_cast<int>(port));
  Common::TraceMessage(1, 0, 0, Common::Utf8ToWide(line).c_str());
  return true;
}

bool ProxySettings::DeleteFromRegistry() {
  return !Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kProxySettingsKey);
}

}  // namespace Http
