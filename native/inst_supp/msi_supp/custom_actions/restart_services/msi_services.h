// The product's services as the package's table "Services" gives them: the order in which the service actions
// handle them (each after the services of the table it depends on) and one service's record, with installer
// property references, the executable's installed path and the value words resolved.
//
//   RestartServices::MsiServicesEnumerator services(queries);
//   services.Enumerate(consumer);   // consumer.Consume(name) per service, dependencies first
//   RestartServices::ServiceProperties record =
//       RestartServices::MsiServiceDataStorage(queries, properties).GetServiceData(L"Svc");
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties.h"
#include "inst_supp/simple_database/include/simple_database/simple_database.h"

namespace RestartServices {

inline constexpr std::uint32_t kReadDataErrorCode = 0x22F0008;

class NameConsumer : Common::NonCopyable {
 public:
  virtual ~NameConsumer() = default;
  virtual void Consume(const std::wstring& name) = 0;
};

class NamesEnumerator : Common::NonCopyable {
 public:
  virtual ~NamesEnumerator() = default;
  virtual void Enumerate(NameConsumer& consumer) = 0;
};

// The services of the table: roots by type number, then name; every service after the services of the
// table it depends on, each once. The order is read at the first call and kept. A dependency cycle ends at
// the service being visited (counted as placed), with the cycle's names logged once.
class MsiServicesEnumerator final : public NamesEnumerator {
 public:
  explicit MsiServicesEnumerator(std::shared_ptr<SimpleDB::QueriesFactory> queries);
  void Enumerate(NameConsumer& consumer) override;

 private:
  void Visit(const std::wstring& name, std::set<std::wstring>& visiting);

  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
  std::map<std::wstring, std::vector<std::wstring>> dependencies_;
  std::vector<std::wstring> order_;
  bool cycle_logged_ = false;
};

class ServiceDataStorage : Common::NonCopyable {
 public:
  virtual ~ServiceDataStorage() = default;
  virtual ServiceProperties GetServiceData(const std::wstring& name) = 0;
};

// Throws 0x22F0008 naming the query when the service, its component or its file has no row, and 0x450005
// for a property that cannot be read.
class MsiServiceDataStorage final : public ServiceDataStorage {
 public:
  MsiServiceDataStorage(std::shared_ptr<SimpleDB::QueriesFactory> queries,
                        std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties);
  ServiceProperties GetServiceData(const std::wstring& name) override;

  // The installed full path of the component's file (the long name of a short|long pair).
  std::wstring ResolvePath(const std::wstring& component);
  // "[P]" replaced by the value of property P; "[]" and an unclosed "[" stay as they are.
  std::wstring ResolveValueWithProperty(const std::wstring& value);

 private:
  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// Splits at every separator; the text after the last one is always an item (an empty text gives one).
std::vector<std::wstring> SplitAtEvery(const std::wstring& text, wchar_t separator);

}  // namespace RestartServices
