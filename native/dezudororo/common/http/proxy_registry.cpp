// The machine's HTTP proxy record written and deleted by the installer's proxy actions.
#include <windows.h>

#include <algorithm>

#include "common/assert.h"
#include "common/format_buffer.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "common/text.h"
#include "http/transport.h"

namespace Http {

std::string RemoveSpaces(const std::string& text) {
  std::string result = text;
  result.erase(std::remove(result.begin(), result.end(), ' '), result.end());
  return result;
}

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
  for (const auto& write : writes) {
    if (Common::WriteRegValue(HKEY_LOCAL_MACHINE, kProxySettingsKey, write.name, write.data, false)) {
      Common::TraceMessage(1, 0, 0, L"Failed to save Quenlor HTTP proxy settings");
      return false;
    }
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
