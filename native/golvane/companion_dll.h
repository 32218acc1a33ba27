// zarn.dll's entries that the registration back-ends call, bound at their first call through the delayed
// binding (the component keys, else the program's own folder); logging.dll's and settings.dll's come from their
// import targets (logging_imports, settings_imports). A library or entry that cannot be bound prints "Failed to load <library>" on standard error
// and throws Common::Error into the caller.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "zarn/zarn.h"

namespace Golvane::Dll {

// zarn.dll
bool zarn_error_free(zarn_error* error);
zarn_error* zarn_set_log_function(zarn_log_function function, void* context);
zarn_error* zarn_connect_sso(zarn_client* client);
zarn_error* zarn_client_destroy(zarn_client client);
zarn_error* zarn_client_get_is_registered(zarn_client client, bool* registered);
zarn_error* zarn_client_refresh_registration(zarn_client client);
zarn_error* zarn_client_register_basic(zarn_client client, const char* login, const char* password,
                                       const zarn_registration_params* params);
zarn_error* zarn_client_register_token(zarn_client client, const char* token,
                                       const zarn_registration_params* params);
zarn_error* zarn_client_unregister(zarn_client client, bool flag);
zarn_error* zarn_client_unregister_basic(zarn_client client, const char* login, const char* password,
                                         bool flag);
zarn_error* zarn_client_unregister_token(zarn_client client, const char* token, bool flag);
zarn_error* zarn_client_registration_get_server_address(zarn_client client, char* buffer, uint64_t size,
                                                        uint64_t* length);
zarn_error* zarn_client_get_global_auth_token(zarn_client client, const char* scope, char* buffer,
                                              uint64_t size, uint64_t* length);
zarn_error* zarn_config_set_value(const char* name, const char* value);
zarn_error* zarn_config_get_value(const char* name, char* buffer, uint64_t size, uint64_t* length);
zarn_error* zarn_set_unit_name(const char* name);
zarn_error* zarn_client_get_env(zarn_client client, zarn_env** env);
void zarn_env_free(zarn_env* env);

}  // namespace Golvane::Dll
