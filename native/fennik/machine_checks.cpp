#include "fennik/machine_checks.h"

#include <random>

#include "common/assert.h"
#include "common/format.h"
#include "winex/wmi.h"

namespace ZentrovaRaw {
namespace detail {
namespace {
void SleepFor(std::uint32_t milliseconds) { Sleep(milliseconds); }
}  // namespace

MachineCalls g_machine_calls = {&Windows::IsWindowsVersionOrGreater, &VerifyVersionInfoW, &QueryWmiSingleValue,
                                &SleepFor};
}  // namespace detail

namespace {
constexpr int kOptionalFeatureAttempts = 10;
}  // namespace

bool CheckHyperVOperatingSystem() {
  if (detail::g_machine_calls.is_version_or_greater(6, 2, 0)) return true;
  return IsWindowsServer() && detail::g_machine_calls.is_version_or_greater(6, 0, 0);
}

bool IsWindowsServer() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  version.wProductType = VER_NT_WORKSTATION;
  const DWORDLONG conditions = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
  if (detail::g_machine_calls.verify_version_info(&version, VER_PRODUCT_TYPE, conditions)) return false;
  // Only an unmet condition tells of another product type.
  return GetLastError() == ERROR_OLD_WIN_VERSION;
}

Common::Error IsHyperVFeatureEnabled(bool& enabled, std::wstring& name) {
  try {
    std::wstring caption = name;
    const bool found = detail::g_machine_calls.is_version_or_greater(6, 1, 0)
                           ? IsOptionalFeatureEnabled(L"Microsoft-Hyper-V", caption)
                           : IsServerFeatureEnabled(L"20", caption);
    enabled = found;
    name = caption;
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

bool IsOptionalFeatureEnabled(const std::wstring& feature, std::wstring& name) {
  for (int attempt = 0;;) {
    try {
      return detail::g_machine_calls.query_wmi_single_value(
          L"Win32_OptionalFeature", L"InstallState=1 and Name='" + feature + L"'", L"Caption", name);
    } catch (const Common::Error& error) {
      Common::TraceError(1, error);
      if (++attempt == kOptionalFeatureAttempts) throw;
    }
    detail::g_machine_calls.sleep(GetRandomRetryDelay(5, 2));
  }
}

bool IsServerFeatureEnabled(const std::wstring& identifier, std::wstring& name) {
  return detail::g_machine_calls.query_wmi_single_value(L"Win32_ServerFeature", L"ID=" + identifier, L"Name", name);
}

bool QueryWmiSingleValue(const std::wstring& class_name, const std::wstring& condition, const std::wstring& property,
                         std::wstring& value) {
  Windows::ComRef<IWbemServices> services;
  if (Common::Error error = Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services,
                                                                  RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE)) {
    throw error;
  }
  const auto objects = Windows::WMIClass(services.get(), class_name).Select(condition);
  Windows::WmiInstance object;
  if (!objects->Next(object)) return false;
  std::wstring text;
  if (Common::Error error = object.GetProperty(property, text)) throw error;
  value = std::move(text);
  return true;
}

std::uint32_t GetRandomRetryDelay(std::uint32_t seconds, std::uint32_t divisor) {
  const std::uint32_t base = seconds * 1000;
  const std::uint32_t half = base / divisor / 2;
  std::uint32_t seed = 0;
  Common::GenerateRandomBytes(&seed, sizeof(seed), false);
  std::mt19937 generator(seed);
  return std::uniform_int_distribution<std::uint32_t>(base - half, base + half)(generator);
}

}  // namespace ZentrovaRaw
