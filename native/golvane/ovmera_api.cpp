#include "golvane/ovmera_api.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

#include <json/value.h>

#include "common/text_format.h"
#include "golvane/companion_dll.h"
#include "logging/logging_api.h"
#include "golvane/simple_uri.h"

namespace RegistrationRestApi {
namespace {

constexpr std::int32_t kBufferTooSmall = 11;
constexpr std::int32_t kConnectionError = 3;

void LogDefault(std::int32_t level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  try {
    Logging_Log(nullptr, level, format, arguments);
  } catch (...) {
    // Without logging.dll the line is lost; the library's call goes on.
  }
  va_end(arguments);
}

RegistrationResult FromError(const Zarn::Error& error) {
  std::int32_t status = error.http_status;
  if (status == 0) status = error.rc == kConnectionError ? 503 : 500;
  return {status, error.message};
}

template <typename Operation>
RegistrationResult Guarded(Operation operation) {
  try {
    return operation();
  } catch (const Zarn::Error& error) {
    return FromError(error);
  }
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

zarn_error* GetServerAddress(zarn_client client, char* buffer, uint64_t size, uint64_t* length) {
  return Zarn::Library().client_registration_get_server_address(client, buffer, size, length);
}

zarn_error* GetGlobalToken(zarn_client client, char* buffer, uint64_t size, uint64_t* length) {
  return Zarn::Library().client_get_global_auth_token(client, nullptr, buffer, size, length);
}

}  // namespace

std::string FetchZarnString(zarn_client client, ZarnStringGetter getter) {
  std::vector<char> buffer(1024, '\0');
  uint64_t length = 0;
  zarn_error* record = getter(client, buffer.data(), buffer.size(), &length);
  buffer.resize(length);
  if (record != nullptr) {
    if (record->result_code == kBufferTooSmall) {
      Zarn::ErrorHolder(record).reset();
      Zarn::ThrowIfZarnError(getter(client, buffer.data(), buffer.size(), &length));
    } else {
      Zarn::ThrowIfZarnError(record);
    }
  }
  if (length == 0) return {};
  return std::string(buffer.data(), std::min<std::size_t>(buffer.size(), length - 1));
}

void ZarnLogCallback(const char* line, void*) {
  if (line != nullptr) LogDefault(2, "%s", line);
}

OvmeraApi::OvmeraApi() : client_(Zarn::ConnectOvmeraSso()) {
  try {
    Zarn::ErrorHolder ignored(Zarn::Library().set_log_function(&ZarnLogCallback, nullptr));
  } catch (const Common::Error&) {
    // The library was bound by the connection above; nothing else can fail here.
  }
}

RegistrationResult OvmeraApi::QueryRegistration() {
  return Guarded([&] {
    Json::Value object(Json::objectValue);
    object["address"] = FetchZarnString(client_.get(), &GetServerAddress);
    const Http::SimpleUri uri(FetchZarnString(client_.get(), &GetServerAddress));
    std::int32_t port = uri.GetAuthority().port;
    if (port == 0) port = uri.GetScheme() == "https" ? 443 : 80;
    object["port"] = Json::UInt(static_cast<std::uint32_t>(port));
    return RegistrationResult{200, object.toStyledString()};
  });
}

RegistrationResult OvmeraApi::RegisterCloud(const RegistrationOptions& options) { return Register(options, 0); }

RegistrationResult OvmeraApi::RegisterOnPremise(const RegistrationOptions& options) {
  return Register(options, 1);
}

RegistrationResult OvmeraApi::Register(const RegistrationOptions& options, std::int32_t server_type) {
  const std::string login = Core::ConvertToUtf8(options.user);
  const std::string password = Core::ConvertToUtf8(options.password);
  return Guarded([&] {
    const Zarn::Functions& zarn = Zarn::Library();
    if (options.update) {
      bool registered = false;
      Zarn::ThrowIfZarnError(zarn.client_get_is_registered(client_.get(), &registered));
      if (registered) {
        Zarn::ThrowIfZarnError(zarn.client_refresh_registration(client_.get()));
        return RegistrationResult{200, {}};
      }
    }
    zarn_registration_params params{};
    params.server_address = options.address.c_str();
    params.server_type = server_type;
    params.tenant_id = OrNull(options.tenant);
    params.deployment_tag = OrNull(options.deployment_tag);
    if (!options.token.empty()) {
      Zarn::ThrowIfZarnError(zarn.client_register_token(client_.get(), options.token.c_str(), &params));
    } else {
      Zarn::ThrowIfZarnError(zarn.client_register_basic(client_.get(), login.c_str(), password.c_str(), &params));
    }
    return RegistrationResult{200, {}};
  });
}

RegistrationResult OvmeraApi::RemoveRegistration(const RegistrationOptions& options) {
  const std::string login = Core::ConvertToUtf8(options.user);
  const std::string password = Core::ConvertToUtf8(options.password);
  return Guarded([&] {
    const Zarn::Functions& zarn = Zarn::Library();
    if (!options.token.empty()) {
      Zarn::ThrowIfZarnError(zarn.client_unregister_token(client_.get(), options.token.c_str(), false));
    } else if (!options.user.empty()) {
      Zarn::ThrowIfZarnError(zarn.client_unregister_basic(client_.get(), login.c_str(), password.c_str(), false));
    } else {
      try {
        const std::string token = FetchZarnString(client_.get(), &GetGlobalToken);
        Zarn::ThrowIfZarnError(zarn.client_unregister_token(client_.get(), token.c_str(), false));
      } catch (const Zarn::Error&) {
        Zarn::ThrowIfZarnError(zarn.client_unregister(client_.get(), false));
      }
    }
    return RegistrationResult{200, {}};
  });
}

}  // namespace RegistrationRestApi
