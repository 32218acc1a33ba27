#include "golvane/zarn_error.h"

#include "golvane/companion_dll.h"

namespace Zarn {

const Functions& DllFunctions() {
  static const Functions functions{
      Golvane::Dll::zarn_error_free,
      Golvane::Dll::zarn_set_log_function,
      Golvane::Dll::zarn_connect_sso,
      Golvane::Dll::zarn_client_destroy,
      Golvane::Dll::zarn_client_get_is_registered,
      Golvane::Dll::zarn_client_refresh_registration,
      Golvane::Dll::zarn_client_register_basic,
      Golvane::Dll::zarn_client_register_token,
      Golvane::Dll::zarn_client_unregister,
      Golvane::Dll::zarn_client_unregister_basic,
      Golvane::Dll::zarn_client_unregister_token,
      Golvane::Dll::zarn_client_registration_get_server_address,
      Golvane::Dll::zarn_client_get_global_auth_token,
      Golvane::Dll::zarn_config_set_value,
  };
  return functions;
}

Functions& Library() {
  static Functions functions = DllFunctions();
  return functions;
}

void ErrorRecordFree::operator()(zarn_error* record) const noexcept {
  try {
    Library().error_free(record);
  } catch (...) {
    // A record exists only when zarn.dll was bound, so its free entry binds too.
  }
}

ClientHolder& ClientHolder::operator=(ClientHolder&& other) noexcept {
  if (this != &other) {
    Reset();
    client_ = other.client_;
    other.client_ = nullptr;
  }
  return *this;
}

void ClientHolder::Reset() noexcept {
  if (client_ == nullptr) return;
  const zarn_client client = client_;
  client_ = nullptr;
  try {
    ErrorHolder ignored(Library().client_destroy(client));
  } catch (...) {
  }
}

void ThrowIfZarnError(zarn_error* record) {
  if (record == nullptr) return;
  ErrorHolder holder(record);
  if (record->result_code == 0) return;
  throw Error(*record);
}

ClientHolder ConnectOvmeraSso() {
  zarn_client client = nullptr;
  ThrowIfZarnError(Library().connect_sso(&client));
  return ClientHolder(client);
}

}  // namespace Zarn
