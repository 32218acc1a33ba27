#include "inst_supp/msi_supp/msi_db.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace msier {

query::query(int code, std::wstring query_text, std::wstring error_text)
    : code_(code), query_text_(std::move(query_text)), error_text_(std::move(error_text)) {}

const wchar_t* query::what() const {
  message_ = L"ExecQuery: " + std::wstring(call_name()) + L"(query=" + query_text_ + L"), res=" +
             std::to_wstring(code_) + L"), (ErrMessage=" + error_text_;
  return message_.c_str();
}

}  // namespace msier

namespace {

// An executed view, closed on every way out; Close closes it first and gives the result.
class ViewRun {
 public:
  explicit ViewRun(MSIHANDLE view) : view_(view) {}
  ~ViewRun() {
    if (view_ != 0) MsiViewClose(view_);
  }
  ViewRun(const ViewRun&) = delete;
  ViewRun& operator=(const ViewRun&) = delete;
  UINT Close() { return MsiViewClose(std::exchange(view_, 0)); }

 private:
  MSIHANDLE view_;
};

// The query text of a parameter's failure.
std::wstring ParameterText(const std::wstring& value, const TQueryParams& parameters) {
  std::wstring text = value + L" VELUES:< ";
  for (const QueryParameter& parameter : parameters) text += parameter.text + L" ";
  return text + L">";
}

int Code(UINT result) { return static_cast<int>(result); }

// The lookups answer "no" by throwing this after their line: the catching lookup logs "unknown error".
constexpr int kLookupFailed = 0;

// Values are put between single quotes unescaped: one holding a quote is refused before any query.
void RefuseQuoted(MSIHANDLE install, const wchar_t* lookup, const std::wstring& value) {
  if (value.find(L'\'') == std::wstring::npos) return;
  msi_api::logf(install, L"TAVRIX:ERROR: %s: the value '%s' holds a single quote and cannot be queried.", lookup,
                value.c_str());
  throw kLookupFailed;
}

TQueryVec Rows(msidb& reader, const std::wstring& sql, const TQueryParams& parameters = {}) {
  TQueryVec rows;
  reader.Query(sql, parameters, rows);
  return rows;
}

// The first value of the statement's first row; no rows, or a first row that is not acceptable, logs that
// line (with the value and the statement) and fails the lookup.
template <typename Acceptable>
std::wstring FirstValue(msidb& reader, const std::wstring& sql, const std::wstring& value, const wchar_t* no_rows_line,
                        const wchar_t* bad_row_line, Acceptable acceptable) {
  const TQueryVec rows = Rows(reader, sql);
  const wchar_t* line = rows.empty() ? no_rows_line : !acceptable(rows[0]) ? bad_row_line : nullptr;
  if (line != nullptr) {
    msi_api::logf(reader.install(), line, value.c_str(), sql.c_str());
    throw kLookupFailed;
  }
  return rows[0][0];
}

// Runs a lookup, turning what it throws into its line and the fallback answer.
template <typename Lookup>
bool Guarded(MSIHANDLE install, const wchar_t* name, bool fallback, Lookup lookup) {
  try {
    return lookup();
  } catch (const msier::query& failure) {
    msi_api::logf(install, L"TAVRIX:%s:msier::query: %s", name, failure.what());
  } catch (...) {
    msi_api::logf(install, L"TAVRIX:%s:msier::query: unknown error", name);
  }
  return fallback;
}

}  // namespace

namespace msidb_detail {

MSIHANDLE BindParameters(const TQueryParams& parameters) {
  if (parameters.empty()) return 0;
  Common::MsiHandle record(MsiCreateRecord(static_cast<UINT>(parameters.size())));
  for (UINT i = 1; i <= parameters.size(); ++i) {
    const QueryParameter& parameter = parameters[i - 1];
    if (parameter.stream) {
      const UINT result = MsiRecordSetStreamW(record.get(), i, parameter.text.c_str());
      if (result != ERROR_SUCCESS) {
        throw msier::query_binrec(Code(result), ParameterText(parameter.text, parameters), MsiAPIError());
      }
      continue;
    }
    std::uint64_t number = 0;
    if (Common::ParseNumber(number, parameter.text.c_str(), 10) && number <= 0xFFFFFFFFull &&
        MsiRecordSetInteger(record.get(), i, static_cast<int>(static_cast<std::uint32_t>(number))) ==
            ERROR_SUCCESS) {
      continue;
    }
    const UINT result = MsiRecordSetStringW(record.get(), i, parameter.text.c_str());
    if (result != ERROR_SUCCESS) {
      throw msier::query_strrec(Code(result), ParameterText(parameter.text, parameters), MsiAPIError());
    }
  }
  return record.release();
}

}  // namespace msidb_detail

void msidb::Open(MSIHANDLE install) {
  install_ = install;
  if (!database_) database_.reset(MsiGetActiveDatabase(install));
}

msidb::~msidb() = default;

void msidb::Open(const std::wstring& path, bool read_only) {
  if (database_) return;
  Common::MsiHandle database;
  const UINT result =
      MsiOpenDatabaseW(path.c_str(), read_only ? MSIDBOPEN_READONLY : MSIDBOPEN_TRANSACT, database.put());
  if (result != ERROR_SUCCESS) {
    msi_api::logf(install_, L"ERROR: MsiDatabase: path=%s, hDB=%x, err = %d\n", path.c_str(),
                  static_cast<unsigned>(database.get()), Code(result));
    throw msier::system(result);
  }
  database_ = std::move(database);
}

msiquery::~msiquery() {
  if (database_) MsiDatabaseCommit(database_.get());
  Close();
}

void msidb::Close() {
  database_.reset();
}

void msidb::Query(const std::wstring& sql, const TQueryParams& parameters, TQueryVec& rows) {
  rows.clear();
  sql_ = sql;
  Common::MsiHandle view;
  UINT result = MsiDatabaseOpenViewW(database_.get(), sql.c_str(), view.put());
  if (result != ERROR_SUCCESS) throw msier::query_openview(Code(result), sql, MsiAPIError());
  ViewRun run(view.get());
  {
    const Common::MsiHandle record(msidb_detail::BindParameters(parameters));
    result = MsiViewExecute(view.get(), record.get());
  }
  if (result != ERROR_SUCCESS) throw msier::query_execute(Code(result), sql, MsiAPIError());
  for (;;) {
    Common::MsiHandle fetched;
    result = MsiViewFetch(view.get(), fetched.put());
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) {
      // The rows read so far are the answer.
      msi_api::logf(install_, L"msidb::read_query:MsiViewFetch(szQuery=%s) : res=%d\n", sql.c_str(), Code(result));
      break;
    }
    TRecVec row;
    ReadRecord(fetched.get(), row);
    rows.push_back(std::move(row));
  }
  result = run.Close();
  view.reset();
  if (result != ERROR_SUCCESS) throw msier::query_openview(Code(result), sql, MsiAPIError());
}

UINT msidb::ReadRecord(MSIHANDLE record, TRecVec& row) {
  const UINT count = MsiRecordGetFieldCount(record);
  UINT field = 0;
  for (field = 1; field <= count; ++field) {
    wchar_t empty[1] = {0};
    DWORD size = 0;
    UINT result = MsiRecordGetStringW(record, field, empty, &size);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
      throw msier::query_strread(Code(result), sql_, MsiAPIError());
    }
    std::vector<wchar_t> buffer(size + 2, 0);
    size += 2;
    result = MsiRecordGetStringW(record, field, buffer.data(), &size);
    if (result != ERROR_SUCCESS) throw msier::query_strread(Code(result), sql_, MsiAPIError());
    row.push_back(std::wstring(buffer.data()));
  }
  return count;
}

namespace msi_api {

std::wstring get_file_component(msidb& reader, const std::wstring& file_name) {
  const std::wstring sql = L"SELECT `File`.`Component_`,`File`.`FileName` FROM `File`";
  const TQueryVec rows = Rows(reader, sql);
  if (rows.empty()) {
    logf(reader.install(), L"TAVRIX:ERROR: cannot get component of the file '%s', TQueryVec is empty.\n(%s)",
         file_name.c_str(), sql.c_str());
    throw kLookupFailed;
  }
  for (const TRecVec& row : rows) {
    if (row.size() != 2) {
      logf(reader.install(), L"TAVRIX:ERROR: cannot get component of the file '%s', size of TRecVec is not 2.\n(%s)",
           file_name.c_str(), sql.c_str());
      throw kLookupFailed;
    }
    // Only the first occurrence counts: at the start, or right after the "|" of a short|long pair.
    const std::size_t at = row[1].find(file_name);
    if (at == 0 || (at != std::wstring::npos && row[1][at - 1] == L'|')) return row[0];
  }
  logf(reader.install(), L"TAVRIX:ERROR: cannot find component of the file '%s', TRecVec is empty.",
       file_name.c_str());
  throw kLookupFailed;
}

std::wstring get_component_by_guid(msidb& reader, const std::wstring& component_guid) {
  RefuseQuoted(reader.install(), L"get_component_by_guid", component_guid);
  return FirstValue(reader, L"SELECT `Component`.`Component` FROM `Component` WHERE `ComponentId` = '" + component_guid + L"'",
                    component_guid, L"TAVRIX:ERROR: cannot get component by component GUID '%s', TQueryVec is empty.\n(%s)",
                    L"TAVRIX:ERROR: cannot get component by component GUID '%s', size of TRecVec is not 1.\n(%s)",
                    [](const TRecVec& row) { return row.size() == 1; });
}

std::wstring get_component_by_guid(MSIHANDLE install, const std::wstring& component_guid) {
  msiread reader(install);
  return get_component_by_guid(reader, component_guid);
}

std::wstring get_component_directory(msidb& reader, const std::wstring& component) {
  RefuseQuoted(reader.install(), L"get_component_directory", component);
  return FirstValue(reader,
                    L"SELECT `Component`.`Directory_` FROM `Component` WHERE `Component`.`Component`='" + component + L"'",
                    component, L"TAVRIX:ERROR: cannot get directory of the component '%s', TQueryVec is empty.\n(%s)",
                    L"TAVRIX:ERROR: cannot get directory of the component '%s', TRecVec is empty.\n(%s)",
                    [](const TRecVec& row) { return !row.empty(); });
}

bool get_filefolder(MSIHANDLE install, const std::wstring& file_name, std::wstring& folder) {
  return Guarded(install, L"get_filefolder", false, [&] {
    msiread reader(install);
    const std::wstring directory = get_component_directory(reader, get_file_component(reader, file_name));
    return getfolder(install, directory.c_str(), folder);
  });
}

bool get_filefolder_byguid(MSIHANDLE install, const std::wstring&, const std::wstring& component_guid,
                           std::wstring& folder) {
  return Guarded(install, L"get_filefolder", false, [&] {
    msiread reader(install);
    const TQueryVec rows =
        Rows(reader, L"SELECT `Component`.`Component` FROM `Component` WHERE `Component`.`ComponentId`=?",
             {{component_guid}});
    if (rows.empty() || rows[0].empty()) {
      logf(install, L"TAVRIX:ERROR: cannot find component with guid '%s'.\n", component_guid.c_str());
      throw kLookupFailed;
    }
    const std::wstring directory = get_component_directory(reader, rows[0][0]);
    return getfolder(install, directory.c_str(), folder);
  });
}

bool get_filename(MSIHANDLE install, const std::wstring& component, std::wstring& name) {
  return Guarded(install, L"get_filename", false, [&] {
    msiread reader(install);
    const TQueryVec rows = Rows(reader, L"SELECT `FileName` FROM `File` WHERE `Component_`=?", {{component}});
    if (rows.empty() || rows[0].empty()) {
      logf(install, L"TAVRIX:ERROR: cannot find component '%s'.", component.c_str());
      return false;
    }
    const std::wstring& value = rows[0][0];
    const std::size_t bar = value.find(L'|');
    name = bar == std::wstring::npos ? value : value.substr(bar + 1);
    return true;
  });
}

bool get_filepath(MSIHANDLE install, const std::wstring& file_name, std::wstring& path) {
  std::wstring folder;
  const bool found = get_filefolder(install, file_name, folder);
  path = folder + file_name;
  return found;
}

bool get_filepath_in_component_folder(MSIHANDLE install, const std::wstring& file_name,
                                      const std::wstring& component_guid, std::wstring& path) {
  std::wstring folder;
  const bool found = get_filefolder_byguid(install, file_name, component_guid, folder);
  path = folder + file_name;
  return found;
}

bool get_filepath_byguid(MSIHANDLE install, const std::wstring& component_guid, std::wstring& path) {
  return Guarded(install, L"get_filepath_byguid", false, [&] {
    const std::wstring component = get_component_by_guid(install, component_guid);
    std::wstring name;
    if (!get_filename(install, component, name)) {
      logf(install, L"TAVRIX:get_filepath_byguid: cannot get file of component '%s'", component.c_str());
      return false;
    }
    std::wstring folder;
    if (!get_filefolder_byguid(install, name, component_guid, folder)) {
      logf(install, L"TAVRIX:get_filepath_byguid: cannot get folder of file '%s'", name.c_str());
      return false;
    }
    const std::wstring file_path = folder + name;
    if (file_path.empty()) {
      log(install, L"TAVRIX:get_filepath_byguid: filePath is empty");
      return false;
    }
    path = file_path;
    return true;
  });
}

bool is_being_installed(MSIHANDLE install, const std::wstring& component_guid) {
  return Guarded(install, L"is_being_installed", true, [&] {
    RefuseQuoted(install, L"is_being_installed", component_guid);
    msiread reader(install);
    const TQueryVec rows = Rows(
        reader, L"SELECT `Component`.`Condition` FROM `Component` WHERE `Component`.`ComponentId`='" +
                    component_guid + L"'");
    if (rows.empty()) return false;
    const std::wstring condition = rows[0].empty() ? std::wstring() : rows[0][0];
    if (condition.empty()) return true;
    return MsiEvaluateConditionW(install, condition.c_str()) == MSICONDITION_TRUE;
  });
}

}  // namespace msi_api

bool GetComponentStateByGuid(MSIHANDLE install, const std::wstring& component_guid, INSTALLSTATE& installed,
                             INSTALLSTATE& action) {
  const std::wstring component = msi_api::get_component_by_guid(install, component_guid);
  if (component.empty()) {
    msi_api::logf(install, L"TAVRIX:IsComponentWillBeInstalled: Component '%s' not founded.", component_guid.c_str());
    return false;
  }
  const UINT result = MsiGetComponentStateW(install, component.c_str(), &installed, &action);
  if (result != ERROR_SUCCESS) {
    msi_api::logf(install, L"TAVRIX:IsComponentWillBeInstalled: MsiGetComponentStateW for component '%s' was failed with error %u.",
                  component.c_str(), result);
    return false;
  }
  return true;
}

bool IsComponentWillBeInstalled(MSIHANDLE install, const std::wstring& component_guid) {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  if (!GetComponentStateByGuid(install, component_guid, installed, action)) return false;
  return installed == INSTALLSTATE_ABSENT || (installed == INSTALLSTATE_LOCAL && action == INSTALLSTATE_LOCAL);
}
