// How the registration utility meets the agent-core client library: its error records become a thrown
// Zarn::Error, and a client of the local agent core is opened with the account of the process.
//
//   Zarn::ClientHolder client = Zarn::ConnectOvmeraSso();
//   Zarn::ThrowIfZarnError(Zarn::Library().client_refresh_registration(client.get()));
//
// Every record handed to ThrowIfZarnError is freed exactly once, whether it throws or not.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "zarn/zarn.h"
#include "zarn/zarn_error.h"

namespace Zarn {

// The library's entries as the back-ends call them: bound from zarn.dll by default. Tests put other functions
// in for a peer that cannot run here.
struct Functions {
  bool (*error_free)(zarn_error* error);
  zarn_error* (*set_log_function)(zarn_log_function function, void* context);
  zarn_error* (*connect_sso)(zarn_client* client);
  zarn_error* (*client_destroy)(zarn_client client);
  zarn_error* (*client_get_is_registered)(zarn_client client, bool* registered);
  zarn_error* (*client_refresh_registration)(zarn_client client);
  zarn_error* (*client_register_basic)(zarn_client client, const char* login, const char* password,
                                       const zarn_registration_params* params);
  zarn_error* (*client_register_token)(zarn_client client, const char* token,
                                       const zarn_registration_params* params);
  zarn_error* (*client_unregister)(zarn_client client, bool flag);
  zarn_error* (*client_unregister_basic)(zarn_client client, const char* login, const char* password, bool flag);
  zarn_error* (*client_unregister_token)(zarn_client client, const char* token, bool flag);
  zarn_error* (*client_registration_get_server_address)(zarn_client client, char* buffer, uint64_t size,
                                                        uint64_t* length);
  zarn_error* (*client_get_global_auth_token)(zarn_client client, const char* scope, char* buffer,
                                              uint64_t size, uint64_t* length);
  zarn_error* (*config_set_value)(const char* name, const char* value);
};

// The process-wide table.
Functions& Library();
// The table bound to zarn.dll.
const Functions& DllFunctions();

struct ErrorRecordFree {
  void operator()(zarn_error* record) const noexcept;
};
using ErrorHolder = std::unique_ptr<zarn_error, ErrorRecordFree>;

// Owns one client handle; released with zarn_client_destroy, whose own error record is freed and ignored.
class ClientHolder {
 public:
  ClientHolder() = default;
  explicit ClientHolder(zarn_client client) : client_(client) {}
  ClientHolder(ClientHolder&& other) noexcept : client_(other.client_) { other.client_ = nullptr; }
  ClientHolder& operator=(ClientHolder&& other) noexcept;
  ClientHolder(const ClientHolder&) = delete;
  ClientHolder& operator=(const ClientHolder&) = delete;
  ~ClientHolder() { Reset(); }

  zarn_client get() const { return client_; }
  void Reset() noexcept;

 private:
  zarn_client client_ = nullptr;
};

// Null or a record with result code 0: returns (the record freed). Otherwise throws the record as Zarn::Error.
void ThrowIfZarnError(zarn_error* record);

// A client of the local agent core that signs in with the account of the process.
ClientHolder ConnectOvmeraSso();

}  // namespace Zarn
