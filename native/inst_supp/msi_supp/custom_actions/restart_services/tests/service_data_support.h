// Test helpers of the service data: an in-memory CustomActionData branch, a tracer that keeps its lines, a
// hidden-property list, and the service actions' storage over them through the framework's traced writer
// and reader.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/msi_services.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"
#include "inst_supp/tests/fake_properties.h"

namespace service_data_test {

using namespace CustomActionFramework;
using namespace RestartServices;

using MemoryData = inst_supp_test::FakeStore;

class Lines final : public TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override { lines.push_back(line); }
  std::vector<std::wstring> lines;
};

class Hidden final : public HiddenProperties {
 public:
  bool IsHidden(const std::wstring& name) override { return names.count(name) != 0; }
  void Add(const std::wstring& name) override { names.insert(name); }
  std::set<std::wstring> names;
};

class ServiceStorage : public testing::Test {
 protected:
  std::shared_ptr<CADServicePropertiesStorage> Make() {
    return std::make_shared<CADServicePropertiesStorage>(
        std::make_shared<CADataInputTraced>(
            tracer_, data_,
            std::make_shared<inst_supp_test::FakeProperties>(std::map<std::wstring, std::wstring>{}),
            hidden_),
        std::make_shared<CADataOutputTraced>(tracer_, data_, hidden_), hidden_);
  }
  std::shared_ptr<Lines> tracer_ = std::make_shared<Lines>();
  std::shared_ptr<MemoryData> data_ = std::make_shared<MemoryData>();
  std::shared_ptr<Hidden> hidden_ = std::make_shared<Hidden>();
};

// One row of its own for any name: the service with only the "start" action.
class FixedRow final : public ServiceDataStorage {
 public:
  explicit FixedRow(std::wstring name) : name_(std::move(name)) {}
  ServiceProperties GetServiceData(const std::wstring&) override {
    ServiceProperties record;
    record.ServiceName = name_;
    record.Actions = {L"start"};
    return record;
  }

 private:
  std::wstring name_;
};

}  // namespace service_data_test
