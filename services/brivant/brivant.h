// brivant: a service program's database, opened from its configuration section.
//
//   auto db = PLATFORM_TRY(brivant::Brivant::New(ctx, config));
//   auto req = db->Requester();
//   PLATFORM_TRY(req.ExecContext(ctx, "DELETE FROM t WHERE id = ?", 1));
//   std::vector<Row> rows;
//   PLATFORM_TRY(req.SelectContext(ctx, rows, "SELECT id, name FROM t"));
//
// The type "config" reads the real settings from an external JSON file whose credentials are sealed under a
// data key, itself sealed under a master key (external.cpp). A relative SQLite file goes under the program's
// application data folder (fandrel).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brivant/config.h"
#include "parvex/parvex.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"
#include "platform/sql/kind.h"
#include "platform/sql/scan.h"
#include "platform/sql/sql.h"

namespace brivant {

// The statement runner that the database and its transactions share. It refers to the handle or transaction it
// was made from, which must outlive it.
class Requester {
 public:
  explicit Requester(platform::sql::DB db) : db_(std::move(db)) {}
  explicit Requester(platform::sql::Tx& tx) : tx_(&tx) {}

  platform::Result<platform::sql::ExecResult> ExecContext(const platform::Context& ctx, std::string_view query,
                                                          std::span<const platform::sql::Arg> args);
  platform::Result<platform::sql::Rows> QueryContext(const platform::Context& ctx, std::string_view query,
                                                     std::span<const platform::sql::Arg> args);
  platform::sql::Row QueryRowxContext(const platform::Context& ctx, std::string_view query,
                                      std::span<const platform::sql::Arg> args);
  // Rows to scan into records (platform::sql::ScanRecord).
  platform::Result<platform::sql::Rows> QueryxContext(const platform::Context& ctx, std::string_view query,
                                                      std::span<const platform::sql::Arg> args) {
    return QueryContext(ctx, query, args);
  }

  template <class... A>
    requires platform::sql::detail::Args<A...>
  platform::Result<platform::sql::ExecResult> ExecContext(const platform::Context& ctx, std::string_view query,
                                                          const A&... args) {
    return ExecContext(ctx, query, Args(List(args...)));
  }
  template <class... A>
    requires platform::sql::detail::Args<A...>
  platform::Result<platform::sql::Rows> QueryContext(const platform::Context& ctx, std::string_view query,
                                                     const A&... args) {
    return QueryContext(ctx, query, Args(List(args...)));
  }
  template <class... A>
    requires platform::sql::detail::Args<A...>
  platform::Result<platform::sql::Rows> QueryxContext(const platform::Context& ctx, std::string_view query,
                                                      const A&... args) {
    return QueryContext(ctx, query, Args(List(args...)));
  }
  template <class... A>
    requires platform::sql::detail::Args<A...>
  platform::sql::Row QueryRowxContext(const platform::Context& ctx, std::string_view query, const A&... args) {
    return QueryRowxContext(ctx, query, Args(List(args...)));
  }
  // The first row into dest; platform::sql::ErrNoRows when there is none.
  template <platform::Record T, class... A>
    requires platform::sql::detail::Args<A...>
  platform::Result<void> GetContext(const platform::Context& ctx, T& dest, std::string_view query, const A&... args) {
    dest = PLATFORM_TRY(platform::sql::ScanOne<T>(QueryContext(ctx, query, Args(List(args...)))));
    return {};
  }
  // Every row into dest.
  template <platform::Record T, class... A>
    requires platform::sql::detail::Args<A...>
  platform::Result<void> SelectContext(const platform::Context& ctx, std::vector<T>& dest, std::string_view query,
                                       const A&... args) {
    dest = PLATFORM_TRY(platform::sql::ScanAll<T>(QueryContext(ctx, query, Args(List(args...)))));
    return {};
  }

 private:
  using Args = std::span<const platform::sql::Arg>;
  template <class... A>
  static std::array<platform::sql::Arg, sizeof...(A)> List(const A&... args) {
    return {platform::sql::Arg(args)...};
  }

  std::optional<platform::sql::DB> db_;
  platform::sql::Tx* tx_ = nullptr;
};

// Applied to the opened handle, in order.
using Option = std::function<void(platform::sql::DB&)>;

class Brivant {
 public:
  // config may be absent ("config is empty").
  static platform::Result<std::unique_ptr<Brivant>> New(const platform::Context& ctx, const Config* config,
                                                        const std::vector<Option>& options = {});
  static platform::Result<std::unique_ptr<Brivant>> New(const platform::Context& ctx, const Config& config,
                                                        const std::vector<Option>& options = {}) {
    return New(ctx, &config, options);
  }

  // The first call closes the handle ("close database connection: %w" on failure); later calls do nothing.
  platform::Result<void> Close();
  // "sqlite3", "pgx", "mysql" or "mssql".
  const std::string& DriverName() const { return driver_name_; }
  // The kind of the database, on which code that differs by database switches.
  platform::sql::Kind Kind() const { return kind_; }
  // The transaction's runner when one is given, else the database's.
  brivant::Requester Requester(platform::sql::Tx* tx = nullptr) const;
  platform::sql::DB& DB() { return db_; }

 private:
  Brivant(platform::sql::DB db, std::string driver_name, platform::sql::Kind kind)
      : db_(std::move(db)), driver_name_(std::move(driver_name)), kind_(kind) {}

  platform::sql::DB db_;
  std::string driver_name_;
  platform::sql::Kind kind_;
  std::once_flag close_once_;
  std::optional<platform::Error> close_error_;
};

// The external configuration applied to config (type "config"): type and dsn come from the file's first entry,
// with the sealed credentials opened and put into the connection text.
platform::Result<void> ProcessExternalConfig(Config& config);

// Puts username and password into the placeholders {{username}} and {{password}} of a connection text, each
// escaped by that text's grammar (URL, key=value, ADO or the MySQL form) so that neither can add settings or
// change the server.
// driver is the external file's driver word ("postgres", "mysql", "mssql").
platform::Result<std::string> ReplaceDSN(std::string_view driver, std::string_view dsn, std::string_view username,
                                         std::string_view password);

// Opens a sealed value ("<algorithm>$<key id>$<nonce>$<ciphertext and tag>", base64 parts) with key.
platform::Result<std::string> OpenSealed(std::string_view sealed, std::string_view key);
// The key identifier of a sealed value.
platform::Result<std::string> SealedKeyID(std::string_view sealed);

}  // namespace brivant
