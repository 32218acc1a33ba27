// The support library's reader of the running installation's database and the file, component and folder
// lookups over it. The reader runs one statement at a time, binds optional parameters and collects every
// result row as text; installer failures are msier::query exceptions. The lookups log "TAVRIX:" lines into
// the installer log and answer false (is_being_installed: true) instead of throwing.
//
//   msiread reader(install);
//   TQueryVec rows;
//   reader.Query(L"SELECT `FileName` FROM `File` WHERE `Component_`=?", {{component}}, rows);
//
//   std::wstring path;
//   if (msi_api::get_filepath_byguid(install, L"{5A1B...}", path)) use(path);
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"

// A parameter of a statement: a number or a string, or with stream set the path of a file bound as a stream.
struct QueryParameter {
  std::wstring text;
  bool stream = false;
};
using TQueryParams = std::vector<QueryParameter>;
using TRecVec = std::vector<std::wstring>;  // one row, field 1 first; null fields read as empty
using TQueryVec = std::vector<TRecVec>;

namespace msier {

// A failed installer call of a statement. For a parameter's failure the query text is the parameter's value,
// " VELUES:< ", each parameter's text with one blank, and ">".
class query {
 public:
  query(int code, std::wstring query_text, std::wstring error_text);
  virtual ~query() = default;
  // The installer call that failed.
  virtual const wchar_t* call_name() const = 0;
  // "ExecQuery: <call>(query=<text>), res=<code>), (ErrMessage=<installer error text>"
  const wchar_t* what() const;
  int code() const { return code_; }
  const std::wstring& query_text() const { return query_text_; }
  const std::wstring& error_text() const { return error_text_; }

 private:
  int code_;
  std::wstring query_text_;
  std::wstring error_text_;
  mutable std::wstring message_;
};

#define MSIER_QUERY_KIND(kind, call)                          \
  class kind final : public query {                           \
   public:                                                    \
    using query::query;                                       \
    const wchar_t* call_name() const override { return call; } \
  };
MSIER_QUERY_KIND(query_openview, L"MsiDatabaseOpenView")
MSIER_QUERY_KIND(query_binrec, L"MsiRecordSetStream")
MSIER_QUERY_KIND(query_strrec, L"MsiRecordSetString")
MSIER_QUERY_KIND(query_execute, L"MsiViewExecute")
MSIER_QUERY_KIND(query_strread, L"MsiRecordGetString")
#undef MSIER_QUERY_KIND

// A database that cannot be opened: the installer's result.
class system {
 public:
  explicit system(UINT code) : code_(code) {}
  UINT code() const { return code_; }

 private:
  UINT code_;
};

}  // namespace msier

// The reader of one installation's active database, or of a package file opened by path. The handle held is
// closed when the object goes.
class msidb {
 public:
  msidb() = default;
  // An object holding no database yet, whose failures are logged into that installation's log.
  explicit msidb(MSIHANDLE install) : install_(install) {}
  msidb(const msidb&) = delete;
  msidb& operator=(const msidb&) = delete;
  virtual ~msidb();

  // Takes the installation's active database unless one is held (none makes every query fail).
  void Open(MSIHANDLE install);
  // Opens the package file read-only, or else transacted, unless a database is held. A failure logs
  // "ERROR: MsiDatabase: path=..., hDB=..., err = ..." and throws msier::system; no handle is kept then.
  void Open(const std::wstring& path, bool read_only);
  virtual void Close();
  // Replaces rows with every row of the statement; throws the msier::query kinds. A fetch that fails before
  // the end keeps the rows read so far and writes a line into the installer log.
  void Query(const std::wstring& sql, const TQueryParams& parameters, TQueryVec& rows);
  // Appends every field of the record to row; the index of the last field read.
  virtual UINT ReadRecord(MSIHANDLE record, TRecVec& row);

  MSIHANDLE install() const { return install_; }

 protected:
  Common::MsiHandle database_;
  MSIHANDLE install_ = 0;

 private:
  std::wstring sql_;  // the statement being read, for ReadRecord's failures
};

// The reader of the installation's active database.
class msiread final : public msidb {
 public:
  explicit msiread(MSIHANDLE install) { Open(install); }
  ~msiread() override { Close(); }
};

// A database object that commits its database before closing it (changes of a transacted package file reach
// the file then).
class msiquery final : public msidb {
 public:
  explicit msiquery(MSIHANDLE install) : msidb(install) {}
  ~msiquery() override;
};

namespace msidb_detail {
// The parameter record of a statement (0 without parameters): a whole decimal number up to 0xFFFFFFFF is
// bound as an integer, other texts as strings, stream parameters as the file's content.
MSIHANDLE BindParameters(const TQueryParams& parameters);
}  // namespace msidb_detail

namespace msi_api {

// Lookups over the running installation's File and Component tables. Those taking a reader throw (after
// logging the reason) when the table gives no answer; the others catch, log and answer false.
std::wstring get_file_component(msidb& reader, const std::wstring& file_name);
std::wstring get_component_by_guid(msidb& reader, const std::wstring& component_guid);
std::wstring get_component_by_guid(MSIHANDLE install, const std::wstring& component_guid);
std::wstring get_component_directory(msidb& reader, const std::wstring& component);

// The target folder of the directory of the file's component.
bool get_filefolder(MSIHANDLE install, const std::wstring& file_name, std::wstring& folder);
bool get_filefolder_byguid(MSIHANDLE install, const std::wstring& file_name, const std::wstring& component_guid,
                           std::wstring& folder);
// The component's file name, the long one of a "short|long" pair.
bool get_filename(MSIHANDLE install, const std::wstring& component, std::wstring& name);
// folder + file name; the name is appended even when the folder was not found.
bool get_filepath(MSIHANDLE install, const std::wstring& file_name, std::wstring& path);
bool get_filepath_in_component_folder(MSIHANDLE install, const std::wstring& file_name,
                                      const std::wstring& component_guid, std::wstring& path);
bool get_filepath_byguid(MSIHANDLE install, const std::wstring& component_guid, std::wstring& path);
// Whether the component's condition holds (an empty condition does); false for an unknown GUID, true when
// the database cannot answer.
bool is_being_installed(MSIHANDLE install, const std::wstring& component_guid);

}  // namespace msi_api

// The installed state and action of the component with that GUID; the lookup's exceptions go on.
bool GetComponentStateByGuid(MSIHANDLE install, const std::wstring& component_guid, INSTALLSTATE& installed,
                             INSTALLSTATE& action);
// Absent now, or local and staying local; false when the state cannot be read.
bool IsComponentWillBeInstalled(MSIHANDLE install, const std::wstring& component_guid);
