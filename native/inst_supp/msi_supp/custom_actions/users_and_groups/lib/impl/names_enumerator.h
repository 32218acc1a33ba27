// The identifiers of the users-and-groups items (group names, service-user entries) handed one by one to a
// consumer: read from the package's tables here, from CustomActionData in cad_properties_storage.h.
//
//   UsersAndGroups::MsiGroupsEnumerator(tracer, queries).Enumerate(factory);   // factory.OnData(L"Admins")
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/simple_database/include/simple_database/simple_database.h"

namespace UsersAndGroups {

class NameConsumer : Common::NonCopyable {
 public:
  virtual ~NameConsumer() = default;
  virtual void OnData(const std::wstring& name) = 0;
};

class NamesEnumerator : Common::NonCopyable {
 public:
  virtual ~NamesEnumerator() = default;
  virtual void Enumerate(NameConsumer& consumer) = 0;
};

// Every distinct value of a column of a package table, in query order (the first occurrence counts). A table
// the package lacks is traced as "Table '<table>' is absent in the msi package. This functionality will be
// skipped." and gives nothing; other query errors reach the caller.
class MsiTableEnumerator : public NamesEnumerator {
 public:
  MsiTableEnumerator(CustomActionFramework::TracerPtr tracer,
                     std::shared_ptr<SimpleDB::QueriesFactory> queries, std::wstring table,
                     std::wstring column)
      : tracer_(std::move(tracer)),
        queries_(std::move(queries)),
        table_(std::move(table)),
        column_(std::move(column)) {}
  void Enumerate(NameConsumer& consumer) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
  std::wstring table_;
  std::wstring column_;
};

namespace detail {

// What the readers of one item's rows hold: the package's queries, and the action's properties for the
// reader's life.
class MsiTableReader {
 public:
  MsiTableReader(std::shared_ptr<SimpleDB::QueriesFactory> queries,
                 std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : queries_(std::move(queries)), properties_(std::move(properties)) {}

 protected:
  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// SELECT * FROM table WHERE column = 'id' with its first row; without one, throws 0x450001 "Failed to read
// data from the MSI database. Request: '<query>'." at site.
std::unique_ptr<SimpleDB::Cursor> SelectItemRows(SimpleDB::QueriesFactory& queries, const std::wstring& table,
                                                 const std::wstring& column, const std::wstring& id,
                                                 const Common::ErrorLocation& site);

}  // namespace detail

}  // namespace UsersAndGroups
