// The ESX agent component: when the installation is given an ESX server (SET_ESX_SERVER "1" with its host,
// user and password), the deferred step packs that logon into a SetConfiguration request script and runs the
// packed helper "script_executor.exe", which finds the script in the environment variable
// "script_executor_params" and reports its outcome over the pipe "script_executor_pipe".
//
//   UINT result = EsxAgent::Prepn(install);   // immediate: copies the properties into the CustomActionData
//   UINT result = EsxAgent::Start(install);   // deferred: runs the helper; 0 or 1603
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <map>
#include <string>

#include "dezudororo/management_server/test/connectivity/xidl/features_esx_agent_common.h"
#include "inst_supp/msi_supp/ca_data.h"

namespace EsxAgent {

inline constexpr std::uint32_t kHelperFailedErrorCode = 0x728044;
inline constexpr wchar_t kHelper[] = L"script_executor.exe";
inline constexpr char kPipeName[] = "script_executor_pipe";
inline constexpr DWORD kHelperTimeoutMs = 600000;
inline constexpr char kParamsVariable[] = "script_executor_params";
inline constexpr wchar_t kSetEsxServer[] = L"SET_ESX_SERVER";
inline constexpr wchar_t kEsxHost[] = L"ESX_HOST";
inline constexpr wchar_t kEsxUser[] = L"ESX_USER";
inline constexpr wchar_t kEsxPassword[] = L"ESX_PASSWORD";
inline constexpr wchar_t kConnectTryCount[] = L"BRIMWALD_CONNECT_TRY_COUNT";
// {4BD8A8A6-C1AC-427F-87F9-A2896B9C5670}
inline constexpr GUID kFamily = {
    0x4BD8A8A6, 0xC1AC, 0x427F, {0x87, 0xF9, 0xA2, 0x89, 0x6B, 0x9C, 0x56, 0x70}};

// Enabled, with the logon of ESX_HOST (as UTF-8), ESX_USER and ESX_PASSWORD and port 0.
Features::VirtSystemAgent::Config MakeVirtSystemAgentConfig(
    const std::map<std::wstring, std::wstring>& values);
// The base64 text of the XML packet holding the SetConfiguration script (server type 3) of the config;
// throws when the request cannot be made.
std::wstring MakeScriptExecutorParams(const Features::VirtSystemAgent::Config& config);
// BRIMWALD_CONNECT_TRY_COUNT, empty when absent.
std::wstring GetConnectTryCount(CustomActionData& data);

// The export bodies; what they throw passes to the export's guard.
UINT Prepn(MSIHANDLE install);
UINT Start(MSIHANDLE install);

}  // namespace EsxAgent
