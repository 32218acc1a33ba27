// The settings library settings.dll: one process-wide settings store over an override file, folders of
// configuration files and the registry (HKEY_LOCAL_MACHINE), asked in that order. Values are wide strings,
// paths UTF-8 with "/" (or "\") between their parts. Arguments are this toolchain's own string, list and
// function objects, so callers are built with the same compiler and runtime.
//
//   Common::Error error;
//   Settings_Initialize(error);
//   std::wstring folder;
//   if (Settings_Get("Software/Quenlor/Tollvanis/Folder", folder, error) != 0) { /* error holds why */ }
//   Settings_Deinitialize();
//
// The functions that take an error return its head code (0 for success) and leave the call's error chain in
// it. Callbacks run after a write through the library changed the value of exactly their path.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "common/error.h"

namespace Core::Xml {
class TagProcessor;  // settings/xml/xml_accessor.h
}  // namespace Core::Xml

using SettingsFolderList = std::list<std::wstring>;
// The configuration files' name suffix and root element name.
using SettingsFilter = std::pair<std::string, std::string>;
using SettingsCallback = std::function<void(const std::wstring& value)>;

extern "C" {
std::uint32_t Settings_Initialize(Common::Error& error);
std::uint32_t Settings_Initialize_MultiFile(const SettingsFolderList& folders, const SettingsFilter& filter,
                                            Common::Error& error);
std::uint32_t Settings_Initialize_Override(const std::wstring& override_file, const std::string& root_name,
                                           Common::Error& error);
std::uint32_t Settings_Initialize_Override_And_MultiFile(const SettingsFolderList& folders,
                                                         const SettingsFilter& filter,
                                                         const std::wstring& override_file,
                                                         Common::Error& error);
void Settings_Deinitialize();
std::uint32_t Settings_Get(const std::string& path, std::wstring& value, Common::Error& error);
std::uint32_t Settings_Enumerate(const std::string& path, Core::Xml::TagProcessor& processor,
                                 Common::Error& error);
std::uint32_t Settings_Set_To_Registry(const std::string& path, const std::wstring& value,
                                       Common::Error& error);
std::uint32_t Settings_Set_To_Override(const std::string& path, const std::wstring& value,
                                       Common::Error& error);
// 0 for an empty callable.
std::int32_t Settings_Register_Modification_Callback(const std::string& path,
                                                     const SettingsCallback& callback);
void Settings_Unregister_Modification_Callback(std::int32_t id);
}
