// What a program that loads http.dll calls: the exports' types, over the records of client.h and
// server_instance.h and the HandlerSet of handlers.h. Library and caller share the toolchain's run time (the records hold its strings).
//
//   auto init = reinterpret_cast<Http::Api::InitializeFn>(GetProcAddress(dll, "HTTP_Initialize"));
//   if (HTTP_Error* error = init(1)) { ... HTTP_SerializeError(error, buffer, size) ... HTTP_DeleteError(error); }
#pragma once

#include <cstdint>

#include "http/include/http/client.h"
#include "http/include/http/handlers.h"
#include "http/include/http/server_instance.h"

// A failure leaving the library: the chain in the core's binary form, owned by the library until
// HTTP_DeleteError. Callers read it only through HTTP_SerializeError.
struct HTTP_Error {
  unsigned char* bytes;
  std::uint32_t size;
};

namespace Http::Api {

using InitializeFn = HTTP_Error* (*)(std::uint8_t initialize_openssl);
using UninitializeFn = std::int32_t (*)();
using ClientInitializeFn = void (*)(const Client::ClientSettings* settings);
using ClientUninitializeFn = void (*)();
using ClientCreateSessionFn = Client::RequestSession* (*)(const Client::SessionSettings* settings);
using ClientDeleteSessionFn = void (*)(Client::RequestSession* session);
using ClientRunFn = HTTP_Error* (*)();
using ClientStopFn = HTTP_Error* (*)();
using ClientSetProxyFn = void (*)(const Client::ProxySettings* proxy);
using ServerInitializeFn = void (*)(const char* address, std::int32_t port, const ServerSettings* settings);
using ServerUninitializeFn = void (*)();
using ServerRunFn = HTTP_Error* (*)(HandlerSet* handlers);
using ServerStopFn = HTTP_Error* (*)();
using ServerGetRuntimeInfoFn = void (*)(RuntimeInfo* info);
using SerializeErrorFn = std::uint32_t (*)(const HTTP_Error* error, unsigned char* buffer,
                                           std::uint32_t length);
using DeleteErrorFn = void (*)(HTTP_Error* error);

}  // namespace Http::Api
