// Fakes the upgrade and post-install script actions' tests share: a tracer that keeps its lines without the
// time stamp, one family's CustomActionData as a map.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace upgrade_test {

// ASCII as it is, anything else as "#".
inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '#';
  return out;
}

class CapturedTracer final : public CustomActionFramework::TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override {
    const std::size_t stamp = line.find(L"]: ");
    lines.push_back(Narrow(stamp == std::wstring::npos ? line : line.substr(stamp + 3)));
  }
  std::vector<std::string> Take() { return std::move(lines); }
  std::vector<std::string> lines;
};

// RememberInputProperty copies from properties; a name that is not stored throws the framework's 0x450005.
class FakeCAData final : public CustomActionFramework::CADataInput, public CustomActionFramework::CADataOutput {
 public:
  void RememberInputProperty(const std::wstring& name) override { values[name] = properties[name]; }
  void SetProperty(const std::wstring& name, const std::wstring& value) override { values[name] = value; }
  std::wstring GetProperty(const std::wstring& name) override {
    const auto found = values.find(name);
    if (found == values.end()) {
      throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE, CustomActionFramework::kGetPropertyErrorCode,
                                                      name);
    }
    return found->second;
  }
  std::map<std::wstring, std::wstring> values;
  std::map<std::wstring, std::wstring> properties;
};

}  // namespace upgrade_test
