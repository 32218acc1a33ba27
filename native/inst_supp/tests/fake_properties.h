// Test helper: installer properties from a map, for commands that read them through PropertyStorageApi; a
// property named in failing cannot be read (the read answers false), as when the installer refuses it. And
// one CustomActionData branch as a map (FakeStore), for the framework's traced writer and reader.
//
//   auto properties = std::make_shared<inst_supp_test::FakeProperties>(
//       std::map<std::wstring, std::wstring>{{L"HTTP_PROXY_PORT", L"3128"}});
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace inst_supp_test {

class FakeProperties final : public CustomActionFramework::PropertyStorageApi {
 public:
  explicit FakeProperties(std::map<std::wstring, std::wstring> values, std::set<std::wstring> failing = {})
      : values_(std::move(values)), failing_(std::move(failing)) {}
  // A property that is not set reads as empty.
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    if (failing_.count(name) != 0) return false;
    const auto found = values_.find(name);
    value = found == values_.end() ? L"" : found->second;
    return true;
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override {
    values_[name] = value;
    return true;
  }

 private:
  std::map<std::wstring, std::wstring> values_;
  std::set<std::wstring> failing_;
};

// One family's branch as a map; writes counts the values written.
class FakeStore final : public CustomActionData {
 public:
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    const auto found = values.find(name);
    if (found == values.end()) return false;
    value = found->second;
    return true;
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override {
    ++writes;
    values[name] = value;
    return true;
  }
  bool RemoveProperty(const std::wstring& name) override {
    values.erase(name);
    return true;
  }
  bool Flush() override { return false; }
  bool GetTail(std::wstring&) override { return false; }

  std::map<std::wstring, std::wstring> values;
  int writes = 0;
};

}  // namespace inst_supp_test
