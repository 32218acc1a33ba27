// The exports of http.dll. Each answers "no instance" (none, or nothing done) before its initialisation.
#include <winsock2.h>
#include <windows.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <event2/thread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "common/error_binary.h"
#include "http/dll/module_hold.h"
#include "http/dll/state.h"
#include "http/include/http/errors.h"
#include "http/include/http/http_api.h"
#include "http/include/http/response_sender.h"
#include "http/include/http/settings.h"

namespace {

using Http::Dll::Process;

// Null for success; otherwise the chain in its binary form (no bytes when memory runs out).
HTTP_Error* ToErrorObject(Common::Error error) {
  if (!error) return nullptr;
  auto* object = new (std::nothrow) HTTP_Error{nullptr, 0};
  if (object == nullptr) return nullptr;
  std::size_t size = 0;
  object->bytes = Common::SerializeError(error, size);
  object->size = object->bytes != nullptr ? static_cast<std::uint32_t>(size) : 0;
  return object;
}

}  // namespace

extern "C" {

// The time settings' warnings of the load, which could not be traced under the loader lock, go out with the
// first call of either.
HTTP_Error* HTTP_Initialize(std::uint8_t initialize_openssl) {
  Http::TraceTimeSettingWarnings();
  if (const int result = evthread_use_windows_threads(); result != 0)
    return ToErrorObject(
        Http::MakeCodeError(COMMON_ERROR_SITE, Http::kThreadingInitializationError, result));
  WSADATA data;
  if (const int result = WSAStartup(0x0202, &data); result != 0)
    return ToErrorObject(Http::MakeCodeError(COMMON_ERROR_SITE, Http::kNetworkInitializationError, result));
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  if (initialize_openssl != 0) {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  }
  return nullptr;
}

std::int32_t HTTP_Uninitialize() {
  return WSACleanup();
}

void HTTP_Client_Initialize(const Http::Client::ClientSettings* settings) {
  auto& state = Process();
  if (settings == nullptr || state.client != nullptr) return;
  state.client = std::make_unique<Http::Client::CurlInstanceImpl>(*settings, Http::Dll::Monitor());
}

void HTTP_Client_Uninitialize() {
  Process().client.reset();
}

Http::Client::RequestSession* HTTP_Client_CreateSession(const Http::Client::SessionSettings* settings) {
  auto& state = Process();
  if (state.client == nullptr || settings == nullptr) return nullptr;
  return state.client->CreateSession(*settings).release();
}

void HTTP_Client_DeleteSession(Http::Client::RequestSession* session) {
  if (Process().client != nullptr) delete session;
}

HTTP_Error* HTTP_Client_Run() {
  auto& state = Process();
  return state.client != nullptr ? ToErrorObject(state.client->Run()) : nullptr;
}

HTTP_Error* HTTP_Client_Stop() {
  auto& state = Process();
  return state.client != nullptr ? ToErrorObject(state.client->Stop()) : nullptr;
}

void HTTP_Client_SetProxy(const Http::Client::ProxySettings* proxy) {
  auto& state = Process();
  if (proxy != nullptr && state.client != nullptr) state.client->SetProxy(*proxy);
}

void HTTP_Server_Initialize(const char* address, std::int32_t port, const Http::ServerSettings* settings) {
  auto& state = Process();
  if (settings == nullptr || state.server != nullptr) return;
  state.server = std::make_unique<Http::InstanceImpl>(address, port, *settings, Http::Dll::Monitor());
  Http::SetServerIdentifier(settings->ServerId);
}

// A running instance is stopped first: its loops must not outlive it.
void HTTP_Server_Uninitialize() {
  auto& state = Process();
  if (state.server == nullptr) return;
  state.server->Stop();
  state.server.reset();
  Http::Dll::ReleaseModule();
}

// A server that runs holds the module, so a caller's FreeLibrary leaves its loops' code mapped.
HTTP_Error* HTTP_Server_Run(Http::HandlerSet* handlers) {
  auto& state = Process();
  if (state.server == nullptr || handlers == nullptr) return nullptr;
  Http::TraceTimeSettingWarnings();
  Common::Error error = state.server->Run(*handlers);
  if (!error) Http::Dll::HoldModule();
  return ToErrorObject(std::move(error));
}

// The module may go with the reference that the run took: that is the export's last step.
HTTP_Error* HTTP_Server_Stop() {
  auto& state = Process();
  if (state.server == nullptr) return nullptr;
  HTTP_Error* error = ToErrorObject(state.server->Stop());
  Http::Dll::ReleaseModule();
  return error;
}

void HTTP_Server_GetRuntimeInfo(Http::RuntimeInfo* info) {
  auto& state = Process();
  if (state.server == nullptr || info == nullptr) return;
  const Http::RuntimeInfo current = state.server->GetRuntimeInfo();
  info->Running = current.Running;
  info->Address = current.Address;
  info->Port = current.Port;
}

std::uint32_t HTTP_SerializeError(const HTTP_Error* error, unsigned char* buffer, std::uint32_t length) {
  if (error == nullptr) return 0;
  const std::uint32_t count = std::min(length, error->size);
  if (count != 0) std::memcpy(buffer, error->bytes, count);
  return error->size;
}

void HTTP_DeleteError(HTTP_Error* error) {
  if (error == nullptr) return;
  delete[] error->bytes;
  delete error;
}

}  // extern "C"
