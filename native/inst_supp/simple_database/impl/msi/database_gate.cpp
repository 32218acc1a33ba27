#include "common/error.h"
#include "common/text.h"
#include "inst_supp/simple_database/impl/msi/errors.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB {

QueryImpl::QueryImpl(std::shared_ptr<DatabaseGate> gate, std::wstring sql) : gate_(std::move(gate)), sql_(std::move(sql)) {}

void QueryImpl::Execute() { gate_->Execute(sql_); }

std::unique_ptr<Cursor> QueryImpl::Select() { return gate_->Select(sql_); }

namespace Msi {

Common::MsiHandle ExecuteQuery(MSIHANDLE database, MSIHANDLE install, const std::wstring& sql) {
  Common::MsiHandle view;
  if (MsiDatabaseOpenViewW(database, sql.c_str(), view.put()) != ERROR_SUCCESS) {
    view.release();  // a failed open hands out no view
    detail::ThrowInstallerFailure(COMMON_ERROR_SITE, install, kCannotOpenView,
                                  detail::MessageText(detail::kTextCannotOpenView, {sql}));
  }
  if (MsiViewExecute(view.get(), 0) != ERROR_SUCCESS) {
    detail::ThrowInstallerFailure(COMMON_ERROR_SITE, install, kCannotExecute,
                                  detail::MessageText(detail::kTextCannotExecute, {sql}));
  }
  return view;
}

DatabaseGate::DatabaseGate(const std::wstring& path, bool read_only) {
  const UINT result =
      MsiOpenDatabaseW(path.c_str(), read_only ? MSIDBOPEN_READONLY : MSIDBOPEN_DIRECT, database_.put());
  if (result != ERROR_SUCCESS) {
    Common::Error error = Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kCannotOpenDatabase,
        detail::MessageText(detail::kTextCannotOpenDatabase, {path}).c_str());
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
    throw error;
  }
}

DatabaseGate::DatabaseGate(MSIHANDLE install) : database_(MsiGetActiveDatabase(install)), install_(install) {}

DatabaseGate::~DatabaseGate() {
  // Only a file is committed here: an installation commits its own database.
  if (install_ == 0 && commit_on_close_) MsiDatabaseCommit(database_.get());
}

void DatabaseGate::Execute(const std::wstring& sql) {
  try {
    ExecuteQuery(database_.get(), install_, sql);
  } catch (...) {
    commit_on_close_ = false;
    throw;
  }
}

std::unique_ptr<SimpleDB::Cursor> DatabaseGate::Select(const std::wstring& sql) {
  try {
    return std::make_unique<QueryCursor>(database_.get(), install_, sql);
  } catch (...) {
    commit_on_close_ = false;
    throw;
  }
}

class QueriesFactoryImpl {
 public:
  explicit QueriesFactoryImpl(std::shared_ptr<DatabaseGate> gate) : gate_(std::move(gate)) {}
  const std::shared_ptr<DatabaseGate>& gate() const { return gate_; }

 private:
  std::shared_ptr<DatabaseGate> gate_;
};

QueriesFactory::QueriesFactory(const std::wstring& path, bool read_only)
    : impl_(std::make_unique<QueriesFactoryImpl>(std::make_shared<DatabaseGate>(path, read_only))) {}

QueriesFactory::QueriesFactory(MSIHANDLE install)
    : impl_(std::make_unique<QueriesFactoryImpl>(std::make_shared<DatabaseGate>(install))) {}

QueriesFactory::~QueriesFactory() = default;

std::unique_ptr<SimpleDB::SelectQueryBuilder> QueriesFactory::CreateSelectQueryBuilder(const std::wstring& table) {
  return std::make_unique<SelectQueryBuilder>(impl_->gate(), table);
}

std::unique_ptr<SimpleDB::InsertQueryBuilder> QueriesFactory::CreateInsertQueryBuilder(const std::wstring& table) {
  return std::make_unique<InsertQueryBuilder>(impl_->gate(), table);
}

std::unique_ptr<SimpleDB::UpdateQueryBuilder> QueriesFactory::CreateUpdateQueryBuilder(const std::wstring& table) {
  return std::make_unique<UpdateQueryBuilder>(impl_->gate(), table);
}

std::unique_ptr<SimpleDB::DeleteQueryBuilder> QueriesFactory::CreateDeleteQueryBuilder(const std::wstring& table) {
  return std::make_unique<DeleteQueryBuilder>(impl_->gate(), table);
}

std::unique_ptr<SimpleDB::Query> QueriesFactory::CreateQuery(const std::string& sql_utf8) {
  return CreateQuery(Common::Utf8ToWide(sql_utf8.c_str()));
}

std::unique_ptr<SimpleDB::Query> QueriesFactory::CreateQuery(const std::wstring& sql) {
  return std::make_unique<QueryImpl>(impl_->gate(), sql);
}

}  // namespace Msi
}  // namespace SimpleDB
