// Small routines beside the mail-server component that other actions share: a registry value as text, a
// GUID's wide text, an error whose message carries one number, and the installer-side object of the
// storage-node service.
//
//   Core::Optional<std::wstring> path = ReadOptionalRegistryString(HKEY_LOCAL_MACHINE, key, L"InstallPath");
//   if (path.IsPresent()) ...  // absent: the value does not exist
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action/service.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"

// The text value (64-bit view); a value that does not exist reads absent, every other failure (a missing key,
// a value of another type) is thrown.
Core::Optional<std::wstring> ReadOptionalRegistryString(HKEY root, const std::wstring& path,
                                                        const std::wstring& name);
// Writes a text value, making the key path when missing; a failure is thrown.
void WriteRegistryString(HKEY root, const std::wstring& path, const std::wstring& name,
                         const std::wstring& text);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case, no braces.
std::wstring GuidToWideString(const Common::Guid& guid);

// The template's "{0}" filled with the number in signed decimal.
Common::Error MakeErrorWithNumber(const Common::ErrorLocation& site, std::uint32_t code,
                                  const wchar_t* pattern, std::int32_t number);

// The service object of the storage-node product's service ("Prell") on the installation.
std::unique_ptr<CustomAction::ServiceImpl> MakePrellService(MSIHANDLE install);
