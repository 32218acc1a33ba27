#include "dezudororo/migration/vm_backup/install/esx_agent_win/custom_dll/main.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "common/text.h"
#include "common/text_format.h"
#include "common/utilities.h"
#include "dezudororo/brimwald/install/component/custom_dll/lib/helper.h"
#include "dezudororo/common/ipc/request_script.h"
#include "dezudororo/include/serialize/serializer.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace EsxAgent {

namespace {

constexpr char kUnit[] = "dezudororo\\migration\\vm_backup\\install\\esx_agent_win\\custom_dll\\main";
constexpr wchar_t kPrepnName[] = L"`anonymous-namespace'::EsxAgentPrepn";
constexpr wchar_t kStartName[] = L"`anonymous-namespace'::EsxAgentStart";
constexpr std::uint32_t kServerType = 3;

using CustomAction::TraceLine;

void TraceStep(CustomAction::Tracer& tracer, const wchar_t* step, const wchar_t* text, const wchar_t* name) {
  TraceLine(tracer, std::wstring(step)) << L": " << text << L" (" << name << L")";
}

// Clears the helper's variable when the run ends, on every way out: the packet holds the password, and every
// later child of the custom-action process would inherit it.
class ParamsVariable {
 public:
  explicit ParamsVariable(const std::wstring& value) {
    ::PutEnvironmentVariable(kParamsVariable, Common::WideToUtf8(value).c_str());
  }
  ~ParamsVariable() { ::PutEnvironmentVariable(kParamsVariable, ""); }
  ParamsVariable(const ParamsVariable&) = delete;
  ParamsVariable& operator=(const ParamsVariable&) = delete;
};

// The family's store, or none after the step's trace line.
std::unique_ptr<CustomActionData> OpenData(CustomAction::Tracer& tracer, MSIHANDLE install,
                                           const wchar_t* step) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kFamily));
  if (data == nullptr) TraceLine(tracer, std::wstring(step)) << L": Failed to open CAData.";
  return data;
}

}  // namespace

Features::VirtSystemAgent::Config MakeVirtSystemAgentConfig(
    const std::map<std::wstring, std::wstring>& values) {
  auto value = [&](const wchar_t* name) {
    const auto found = values.find(name);
    return found != values.end() ? found->second : std::wstring();
  };
  Features::VirtSystemAgent::Config config;
  config.IsEnabled = true;
  config.Logon.Computer = Common::WideToUtf8(value(kEsxHost));
  config.Logon.User = value(kEsxUser);
  config.Logon.Password = value(kEsxPassword);
  config.Logon.Port = 0;
  return config;
}

std::wstring MakeScriptExecutorParams(const Features::VirtSystemAgent::Config& config) {
  std::unique_ptr<Binding::Request> request =
      CreateSetConfigurationRequest(static_cast<ZentrovaRaw::SERVER_TYPE>(kServerType), config);
  if (request == nullptr)
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE_AT(kUnit, "MakeScriptExecutorParams", 0),
                                    kHelperFailedErrorCode, "The configuration request could not be made.");
  std::unique_ptr<Binding::RequestScript> script = Binding::CreateRequestScript(request.get());
  auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  {
    Serialization::ScopedElementWriter element(*serializer, {"script"});
    script->Write(*serializer);
  }
  std::vector<unsigned char> packet;
  serializer->FinishToBytes(packet);
  return Common::Base64Encode(std::vector<std::uint8_t>(packet.begin(), packet.end()));
}

std::wstring GetConnectTryCount(CustomActionData& data) {
  std::wstring value;
  if (!data.GetProperty(kConnectTryCount, value)) return {};
  return value;
}

UINT Prepn(MSIHANDLE install) {
  std::unique_ptr<CustomAction::Tracer> tracer = CustomAction::CreateMsiTracer(install);
  TraceLine(*tracer, std::wstring(kPrepnName)) << L" called.";
  const std::unique_ptr<CustomActionData> data = OpenData(*tracer, install, kPrepnName);
  if (data == nullptr) return ERROR_INSTALL_FAILURE;
  auto copy = [&](const wchar_t* name, std::wstring& value) {
    if (!msi_api::getprop(install, name, value)) {
      TraceStep(*tracer, kPrepnName, L"Failed to get ESX Agent helper property from MSI DB.", name);
      return false;
    }
    if (!data->SetProperty(name, value)) {
      TraceStep(*tracer, kPrepnName, L"Failed to set ESX Agent helper property to ca_data.", name);
      return false;
    }
    return true;
  };
  std::wstring set_server;
  if (!copy(kSetEsxServer, set_server)) return ERROR_INSTALL_FAILURE;
  if (set_server != L"1") {
    TraceLine(*tracer, "ESX server is not specified");
    return ERROR_SUCCESS;
  }
  for (const wchar_t* name : {kEsxHost, kEsxUser, kEsxPassword}) {
    std::wstring value;
    if (!copy(name, value)) return ERROR_INSTALL_FAILURE;
  }
  if (msi_api::get_install_mode(install) == msi_api::kInstallModeRemove &&
      !data->SetProperty(kSetEsxServer, L"0")) {
    TraceStep(*tracer, kPrepnName, L"Failed to set ESX Agent helper property to ca_data.", kSetEsxServer);
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

UINT Start(MSIHANDLE install) {
  std::unique_ptr<CustomAction::Tracer> tracer = CustomAction::CreateMsiTracer(install);
  TraceLine(*tracer, std::wstring(kStartName)) << L" called.";
  const std::unique_ptr<CustomActionData> data = OpenData(*tracer, install, kStartName);
  if (data == nullptr) return ERROR_INSTALL_FAILURE;
  std::wstring set_server;
  if (!data->GetProperty(kSetEsxServer, set_server)) {
    TraceStep(*tracer, kStartName, L"Failed to get ESX Agent helper property from ca_data.", kSetEsxServer);
    return ERROR_INSTALL_FAILURE;
  }
  if (set_server != L"1") {
    TraceLine(*tracer, "ESX server is not specified");
    return ERROR_SUCCESS;
  }
  std::map<std::wstring, std::wstring> values;
  for (const wchar_t* name : {kEsxHost, kEsxUser, kEsxPassword}) {
    std::wstring value;
    if (!data->GetProperty(name, value)) {
      TraceStep(*tracer, kStartName, L"Failed to get ESX Agent helper property from ca_data.", name);
      return ERROR_INSTALL_FAILURE;
    }
    if (std::wcscmp(name, kEsxPassword) != 0)
      TraceLine(*tracer, L"Property name: ") << name << L", property value: " << value;
    values[name] = value;
  }
  const std::wstring params = MakeScriptExecutorParams(MakeVirtSystemAgentConfig(values));
  TraceLine(*tracer, L"Script executor args: ******");
  Common::Error error;
  {
    ParamsVariable variable(params);
    error = CustomAction::ExecuteHelper(*tracer, kHelper, GetConnectTryCount(*data), kPipeName,
                                        kHelperTimeoutMs);
  }
  if (Common::Error::GetCode(error) != 0) {
    Common::Error failure =
        Common::MakeError(COMMON_ERROR_SITE_AT(kUnit, "EsxAgentStart", 0), kHelperFailedErrorCode);
    Common::Error::SetCause(failure, error);
    CustomActionFramework::ReportError(install, failure);
    TraceLine(*tracer, std::wstring(kStartName))
        << L": Failed to set logon to brimwald "
        << Common::ToWideString(static_cast<unsigned long long>(Common::Error::GetCode(error))) << L".";
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

}  // namespace EsxAgent
