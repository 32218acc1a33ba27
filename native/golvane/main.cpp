// golvane: registers this machine's product agents with a management server, checks a management server, and
// changes the machine and instance identifiers. One operation per run; the exit code tells the result.
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "dezudororo/brimwald/brimwald_helpers/brimwald_helpers.h"
#include "common/error.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/text_format.h"
#include "golvane/agent_api.h"
#include "golvane/change_machine.h"
#include "golvane/companion_dll.h"
#include "golvane/management_server.h"
#include "golvane/options.h"
#include "golvane/output.h"
#include "golvane/ovmera_api.h"
#include "golvane/url.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "logging/imports.h"
#include "message_keys.h"
#include "settings/settings_api.h"

namespace {

void __cdecl IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

// No critical-error boxes, and the C runtime's invalid parameters ignored unless someone else handles them.
struct ProcessSetUp {
  ProcessSetUp() {
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (_get_invalid_parameter_handler() == nullptr) {
      _set_invalid_parameter_handler(&IgnoreInvalidParameter);
      installed = true;
    }
  }
  ~ProcessSetUp() {
    if (installed && _get_invalid_parameter_handler() == &IgnoreInvalidParameter) {
      _set_invalid_parameter_handler(nullptr);
    }
  }
  bool installed = false;
};
const ProcessSetUp g_process_set_up;

struct OperationFailure {
  const Common::WideChar* text;
  std::uint32_t code;
};

// Indexed by operation number; the texts are taken from the catalogue once, before wmain.
const OperationFailure g_failures[] = {
    {L"", 0},
    {Common::GetMessageText(Golvane::Msg::RegisterFailed), 0x02DE0002},
    {Common::GetMessageText(Golvane::Msg::UnregisterFailed), 0x02DE0003},
    {Common::GetMessageText(Golvane::Msg::StatusFailed), 0x02DE0004},
    {Common::GetMessageText(Golvane::Msg::CheckFailed), 0x02DE0005},
};

std::string ServiceWord(std::int32_t service) {
  for (const auto& [word, number] : ServiceWords()) {
    if (number == service) return word;
  }
  return {};
}

void InitializeSettings() {
  Common::Error error;
  Settings_Initialize(error);
  if (error) throw error;
}

// The agent's port from brimwald's unit file, read with the settings library initialised.
std::int32_t GetBrimwaldAgentPort() {
  InitializeSettings();
  struct Release {
    ~Release() { Settings_Deinitialize(); }
  } release;
  return static_cast<std::int32_t>(BrimwaldHelpers::GetHttpServerPortNumber());
}

Http::ServerAddress ResolveAgentEndpoint(std::int32_t service, const std::string& agent_address) {
  Http::ServerAddress endpoint;
  endpoint.host = agent_address.empty() ? "localhost" : agent_address;
  endpoint.port = service == kServiceBrimwald ? GetBrimwaldAgentPort()
                  : service == kServicePrell  ? 43239
                                              : 43240;
  endpoint.secure = false;
  return endpoint;
}

// The address with https and port 9877 as defaults. The connection is secure only when the address says so.
std::pair<bool, Http::ServerAddress> ParseServerAddress(const std::string& address) {
  const UrlParts parts = ParseUrl(address, {true, true, kSchemeHttps, 9877});
  if (parts.authority.empty()) return {false, {}};
  Http::ServerAddress endpoint;
  endpoint.host = parts.host;
  endpoint.port = parts.port;
  endpoint.secure = address.rfind("https://", 0) == 0;
  return {true, endpoint};
}

// The logging library for the whole run: initialised (its environment commands and configuration files), and
// the HTTP library's lines bound to it. Without logging.dll the run goes on and the lines are lost.
class TransportLog {
 public:
  TransportLog() {
    try {
      cookie_ = Logging_Initialize();
      Http::Curl::BindLoggingLibrary(Logging::ImportedModule());
    } catch (const Common::Error&) {
    }
  }
  ~TransportLog() {
    Http::Curl::SetLogApi(nullptr);
    if (cookie_ != 0) Logging_Deinitialize(cookie_);
  }
  TransportLog(const TransportLog&) = delete;
  TransportLog& operator=(const TransportLog&) = delete;

 private:
  std::uint32_t cookie_ = 0;
};

int ReportCoreError(const Common::Error& error) {
  std::cout << Common::WideToUtf8(Common::FormatErrorChain(error)) << std::endl;
  return 2;
}

int Usage() {
  WriteUsage(std::cout);
  return 1;
}

int RunCheck(const Http::ServerAddress& endpoint, bool raw) {
  ManagementServerClient client(endpoint);
  std::string token;
  RegistrationResult login = client.Login(token);
  if (login.status < 300) login.body.clear();
  const int code = PrintResult(login, raw);
  if (code != 0) return code;
  return PrintResult(client.QueryServerStatus(token), raw);
}

int RunOperation(const ToolOptions& options, Http::ServerAddress& endpoint) {
  if (options.operation == kOperationChangeMachineId) {
    return ChangeMachine::ChangeMachineId({options.machine_id, options.instance_id});
  }
  if (options.service == kServiceVexmor) {
    const auto [ok, address] = ParseServerAddress(options.registration.address);
    if (!ok || options.operation != kOperationCheck) return Usage();
    endpoint = address;
    return RunCheck(endpoint, options.raw_output);
  }
  std::unique_ptr<RegistrationRestApi::AgentRegistrationApi> api;
  if (options.service == kServiceLdap) {
    api = std::make_unique<RegistrationRestApi::OvmeraApi>();
  } else {
    endpoint = ResolveAgentEndpoint(options.service, options.registration.agent_address);
    api = std::make_unique<RegistrationRestApi::AgentApi>(endpoint, ServiceWord(options.service));
  }
  RegistrationResult result;
  switch (options.operation) {
    case kOperationStatus:
      result = api->QueryRegistration();
      break;
    case kOperationRegister:
      result = options.registration_type == kRegistrationCloud ? api->RegisterCloud(options.registration)
                                                               : api->RegisterOnPremise(options.registration);
      break;
    case kOperationUnregister:
      result = api->RemoveRegistration(options.registration);
      break;
    default:
      api.reset();
      return Usage();
  }
  return PrintResult(result, options.raw_output);
}

int ReportOperationError(const ToolOptions& options, const Http::ServerAddress& endpoint,
                         const Common::Error& cause) {
  const std::int32_t operation = options.operation;
  const bool known = operation >= kOperationRegister && operation <= kOperationCheck;
  if (!known) return ReportCoreError(cause);
  const Common::WideString hint =
      Common::Format(Common::WideString(Common::GetMessageText(Golvane::Msg::AgentHint)),
                     {Common::Utf8ToWide(ServiceWord(options.service)), Common::Utf8ToWide(endpoint.host),
                      Common::Utf8ToWide(std::to_string(endpoint.port))});
  const std::string text = Common::WideToUtf8(Common::WideString(g_failures[operation].text) + hint);
  Common::Error error = Common::MakeErrorWithText(COMMON_ERROR_SITE_AT("golvane/main", "wmain", 180),
                                                  g_failures[operation].code, text.c_str());
  Common::Error::SetCause(error, cause);
  return ReportCoreError(error);
}

}  // namespace

int wmain(int argc, wchar_t** argv, wchar_t**) {
  ToolOptions options;
  Http::ServerAddress endpoint;
  bool copied = false;
  try {
    const TransportLog log;
    Http::Curl::GlobalInitializer curl;
    auto [ok, parsed] = ParseCommandLine(argc, argv);
    if (!ok) return 1;
    options = parsed;
    copied = true;
    return RunOperation(options, endpoint);
  } catch (const Common::Error& error) {
    return copied ? ReportOperationError(options, endpoint, error) : ReportCoreError(error);
  } catch (const std::exception& error) {
    WriteUsage(std::cout);
    std::cerr << "Error: " << error.what() << std::endl;
    return 1;
  }
}
