// settings.dll's entries for the modules that load the library by name: each bound at its first call through
// the delayed binding (the component keys, else the importer's folder or System32); a library or entry that
// cannot be bound throws Common::Error into the caller. The library's own header declares every stub, so a
// stub that differs from the entry it stands for does not compile.
#include "settings/settings_api.h"
#include "winex/delay_load.h"

namespace {
Windows::DelayLoad::Library g_settings("settings.dll");
}  // namespace

extern "C" {

WINDOWS_DELAY_IMPORT(g_settings, "Settings_Initialize", std::uint32_t, __cdecl, Settings_Initialize,
                     (Common::Error & error), (error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Initialize_MultiFile", std::uint32_t, __cdecl,
                     Settings_Initialize_MultiFile,
                     (const SettingsFolderList& folders, const SettingsFilter& filter, Common::Error& error),
                     (folders, filter, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Initialize_Override", std::uint32_t, __cdecl,
                     Settings_Initialize_Override,
                     (const std::wstring& override_file, const std::string& root_name, Common::Error& error),
                     (override_file, root_name, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Initialize_Override_And_MultiFile", std::uint32_t, __cdecl,
                     Settings_Initialize_Override_And_MultiFile,
                     (const SettingsFolderList& folders, const SettingsFilter& filter,
                      const std::wstring& override_file, Common::Error& error),
                     (folders, filter, override_file, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Deinitialize", void, __cdecl, Settings_Deinitialize, (), ())
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Get", std::uint32_t, __cdecl, Settings_Get,
                     (const std::string& path, std::wstring& value, Common::Error& error), (path, value, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Enumerate", std::uint32_t, __cdecl, Settings_Enumerate,
                     (const std::string& path, Core::Xml::TagProcessor& processor, Common::Error& error),
                     (path, processor, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Set_To_Registry", std::uint32_t, __cdecl, Settings_Set_To_Registry,
                     (const std::string& path, const std::wstring& value, Common::Error& error),
                     (path, value, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Set_To_Override", std::uint32_t, __cdecl, Settings_Set_To_Override,
                     (const std::string& path, const std::wstring& value, Common::Error& error),
                     (path, value, error))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Register_Modification_Callback", std::int32_t, __cdecl,
                     Settings_Register_Modification_Callback,
                     (const std::string& path, const SettingsCallback& callback), (path, callback))
WINDOWS_DELAY_IMPORT(g_settings, "Settings_Unregister_Modification_Callback", void, __cdecl,
                     Settings_Unregister_Modification_Callback, (std::int32_t id), (id))

}  // extern "C"
