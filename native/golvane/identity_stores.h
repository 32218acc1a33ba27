// The two stores of the machine and instance identifiers: string values of the managed-machine component under
// HKEY_LOCAL_MACHINE (with two further product values), and the keys id and resource of the agent core's
// registration file, written through the agent-core client library without the running agent core.
//
//   ChangeMachine::RegistryUtil registry;
//   std::string old_id = registry.GetMachineId();      // Common::Error when missing or not a text
//   ChangeMachine::OvmeraConfigPatcher().SetMachineId("ABC");  // "abc" under reg/id; Zarn::Error on failure
#pragma once

#include <string>

#include "common/noncopyable.h"

namespace ChangeMachine {

class RegistryUtil : Common::NonCopyable {
 public:
  virtual ~RegistryUtil() = default;

  // Under HKEY_LOCAL_MACHINE; a failing read or write throws the registry's error record.
  static std::wstring ReadString(const std::wstring& key, const std::wstring& value_name);
  static void WriteString(const std::wstring& key, const std::wstring& value_name, const std::wstring& value);

  // UTF-8 texts.
  std::string GetMachineId();
  std::string GetInstanceId();
  void SetMachineId(const std::string& id);
  void SetInstanceId(const std::string& id);
  std::string GetTargetDir();
  std::string GetDmlDbProtocol();

  // The key texts, made once per process.
  static const std::wstring& ProductSettingsKey();
  static const std::wstring& EstravikKey();
  static const std::wstring& InstallerKey();
};

class OvmeraConfigPatcher : Common::NonCopyable {
 public:
  virtual ~OvmeraConfigPatcher() = default;

  // The identifier in lower case (byte by byte, C locale) as reg/id or reg/resource.
  void SetMachineId(const std::string& id);
  void SetInstanceId(const std::string& id);
};

}  // namespace ChangeMachine
