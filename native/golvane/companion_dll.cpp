#include "golvane/companion_dll.h"

#include "winex/delay_load.h"

namespace Golvane::Dll {
namespace {
Windows::DelayLoad::Library g_zarn("zarn.dll");
}  // namespace

WINDOWS_DELAY_IMPORT(g_zarn, "zarn_error_free", bool, __cdecl, zarn_error_free, (zarn_error * error), (error))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_set_log_function", zarn_error*, __cdecl, zarn_set_log_function,
                     (zarn_log_function function, void* context), (function, context))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_connect_sso", zarn_error*, __cdecl, zarn_connect_sso,
                     (zarn_client * client), (client))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_destroy", zarn_error*, __cdecl, zarn_client_destroy,
                     (zarn_client client), (client))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_get_is_registered", zarn_error*, __cdecl,
                     zarn_client_get_is_registered, (zarn_client client, bool* registered),
                     (client, registered))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_refresh_registration", zarn_error*, __cdecl,
                     zarn_client_refresh_registration, (zarn_client client), (client))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_register_basic", zarn_error*, __cdecl, zarn_client_register_basic,
                     (zarn_client client, const char* login, const char* password,
                      const zarn_registration_params* params),
                     (client, login, password, params))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_register_token", zarn_error*, __cdecl, zarn_client_register_token,
                     (zarn_client client, const char* token, const zarn_registration_params* params),
                     (client, token, params))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_unregister", zarn_error*, __cdecl, zarn_client_unregister,
                     (zarn_client client, bool flag), (client, flag))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_unregister_basic", zarn_error*, __cdecl,
                     zarn_client_unregister_basic,
                     (zarn_client client, const char* login, const char* password, bool flag),
                     (client, login, password, flag))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_unregister_token", zarn_error*, __cdecl,
                     zarn_client_unregister_token, (zarn_client client, const char* token, bool flag),
                     (client, token, flag))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_registration_get_server_address", zarn_error*, __cdecl,
                     zarn_client_registration_get_server_address,
                     (zarn_client client, char* buffer, uint64_t size, uint64_t* length),
                     (client, buffer, size, length))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_get_global_auth_token", zarn_error*, __cdecl,
                     zarn_client_get_global_auth_token,
                     (zarn_client client, const char* scope, char* buffer, uint64_t size, uint64_t* length),
                     (client, scope, buffer, size, length))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_config_set_value", zarn_error*, __cdecl, zarn_config_set_value,
                     (const char* name, const char* value), (name, value))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_config_get_value", zarn_error*, __cdecl, zarn_config_get_value,
                     (const char* name, char* buffer, uint64_t size, uint64_t* length),
                     (name, buffer, size, length))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_set_unit_name", zarn_error*, __cdecl, zarn_set_unit_name,
                     (const char* name), (name))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_client_get_env", zarn_error*, __cdecl, zarn_client_get_env,
                     (zarn_client client, zarn_env** env), (client, env))
WINDOWS_DELAY_IMPORT(g_zarn, "zarn_env_free", void, __cdecl, zarn_env_free, (zarn_env * env), (env))

}  // namespace Golvane::Dll
