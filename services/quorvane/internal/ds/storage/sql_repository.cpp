/*
 * Stores directory registrations and the policies of replication rules in a SQL database, with the
 * differences between database kinds held in one table. Saving a registration adds a row, and the
 * newest row by created_at, then id, counts as the current one; deleting only stamps deleted_at on
 * it, so older rows stay as they are. Both reads share one column list and one row reader, which
 * have to agree on the column order. A caller's transaction is handed on to the storage for every
 * statement, and only marking as deleted opens one of its own when it gets none.
 */
#include "quorvane/internal/ds/storage/sql_repository.h"

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/record.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/kind.h"
#include "platform/sql/query.h"
#include "platform/uuid.h"

namespace quorvane::ds::storage {

namespace {

namespace q = platform::sql::query;
using platform::Fail;
using platform::Result;
using quorvane::storage::ErrRecordAlreadyExists;
using quorvane::storage::ErrRecordsNotFound;
using quorvane::storage::Tx;

constexpr const char* kTable = "ds_registrations";

// What the repository does differently on each kind of database.
struct KindRow {
  platform::sql::Kind kind;
  // A uniqueness violation while storing policies becomes ErrRecordAlreadyExists.
  bool translate_conflicts;
  // Where the default creation time has whole seconds, the creation time with milliseconds that registrations
  // get instead (a collision is retried); none: the default.
  const char* created_at;
  // The policies column is jsonb.
  bool jsonb;
};

// The constructor picks one row by the storage's kind. The values follow the field order of
// KindRow, so a field added there needs its value at the same place in every row.
constexpr KindRow kKinds[] = {
    {platform::sql::Kind::kPostgres, true, nullptr, true},
    {platform::sql::Kind::kSQLite, true, "strftime('%Y-%m-%d %H:%M:%f', 'now')", false},
    {platform::sql::Kind::kMySQL, false, nullptr, false},
    {platform::sql::Kind::kMsSQL, false, nullptr, false},
};

// Keeps no registration in memory: each call asks the database anew, so a change made by another
// holder of the same storage is seen by the next read.
class SQLRepository final : public Repository {
 public:
  // The parameter is moved from here, so the kind is asked of the member s_, which is initialised
  // first because it is declared first.
  explicit SQLRepository(std::shared_ptr<quorvane::storage::Storage> s)
      : s_(std::move(s)), row_(platform::sql::RowOfKind(kKinds, s_->Kind())) {}

  // Deleted rows are not filtered out. If the newest row is marked, it is returned with IsActive
  // false, which lets a caller tell an ended registration from an empty table
  // (ErrRecordsNotFound).
  Result<model::RegisteredDS> LastDS(const platform::Context& ctx, Tx* tx) override {
    // Rows made within one clock tick share a creation time on some databases; the later row wins.
    return ReadOne(ctx, tx, Select().OrderBy(q::Desc("created_at")).OrderBy(q::Desc("id")).Limit(1));
  }

  // Finds the row by its external_id, whether or not it is marked as deleted. The numeric id
  // column is never part of the result.
  Result<model::RegisteredDS> Registration(const platform::Context& ctx, Tx* tx,
                                           std::string_view id) override {
    return ReadOne(ctx, tx, Select().Where(q::Eq("external_id", std::string(id))));
  }

  // Reads the newest row and stamps it within one transaction. It never falls back to an older
  // row: with row 1 unmarked and row 2 marked, the answer is ErrRecordsNotFound and row 1 stays
  // untouched.
  Result<void> MarkAsDeletedLastDS(const platform::Context& ctx, Tx* tx) override {
    std::shared_ptr<Tx> own;
    if (tx == nullptr) {
      own = PLATFORM_TRY(s_->Begin(ctx));
      tx = own.get();
    }
    // own stays null when the caller brought the transaction, so the guard is only given a
    // transaction begun here; ending the caller's one is left to the caller.
    quorvane::storage::RollbackUnlessCommitted guard(own);
    auto req = s_->Requester(tx);
    auto stmt = PLATFORM_TRY(s_->Builder()
                                 .From(kTable)
                                 .Select({"id", "deleted_at"})
                                 .OrderBy(q::Desc("created_at"))
                                 .OrderBy(q::Desc("id"))
                                 .Limit(1)
                                 .ToSQL());
    auto rows = PLATFORM_TRY(req.QueryContext(ctx, stmt.Text, stmt.Args));
    if (!rows.Next()) {
      // Next also gives false when reading fails, so the read error is returned first and only a
      // truly empty table is reported as not found.
      PLATFORM_TRY(rows.Err());
      return Fail(ErrRecordsNotFound);
    }
    std::int64_t id = 0;
    std::optional<platform::Time> deleted;
    PLATFORM_TRY(rows.Scan(id, deleted));
    (void)rows.Close();
    if (deleted) return Fail(ErrRecordsNotFound);
    // The rows above are closed before this statement because both run on the same transaction,
    // and many drivers cannot run a second statement on a connection whose result is still open.
    auto update = PLATFORM_TRY(s_->Builder()
                                   .Update(kTable)
                                   .Set("deleted_at", std::chrono::system_clock::now())
                                   .Where(q::Eq("id", id))
                                   .ToSQL());
    PLATFORM_TRY(req.ExecContext(ctx, update.Text, update.Args));
    if (own) PLATFORM_TRY(own->Commit());
    return {};
  }

  // Inserts a row under a new random external_id. The ID is not returned, so a caller that needs
  // it reads it back with LastDS.
  Result<void> SaveDS(const platform::Context& ctx, Tx* tx, const model::SaveDSRequest& r) override {
    std::vector<std::string> columns{"external_id",
                                     "fqdn",
                                     "controller_address",
                                     "ds",
                                     "port",
                                     "use_ssl",
                                     "timeout",
                                     "credentials_id",
                                     "root_ca_cred_id",
                                     "insecure_skip_verify",
                                     "server_name"};
    // The column holds whole seconds and the cast cuts toward zero: 2900 ms is stored as 2, and
    // 900 ms as 0.
    const auto timeout = std::chrono::duration_cast<std::chrono::seconds>(r.Timeout).count();
    // Values are matched to columns by position, so a new column needs its value at the same place
    // in this list.
    std::vector<q::Operand> values{platform::NewUUID(),
                                   r.FQDN,
                                   r.Controller,
                                   std::string(model::Code(r.DS)),
                                   static_cast<std::int64_t>(r.Port),
                                   r.UseSSL,
                                   static_cast<std::int64_t>(timeout),
                                   r.CredID,
                                   r.RootCACredID,
                                   r.InsecureSkipVerify,
                                   r.ServerName};
    if (row_.created_at != nullptr) {
      // SQLite's default creation time has whole seconds, and the creation time is unique: two registrations
      // within one second would collide. Milliseconds keep the format and order of the default.
      columns.push_back("created_at");
      // Raw puts the expression into the statement as SQL; as an ordinary value its text would be
      // stored. The database evaluates it at each execution, so repeating the unchanged statement
      // gives a new time.
      values.push_back(q::Raw(row_.created_at));
    }
    auto stmt = PLATFORM_TRY(s_->Builder().Insert(kTable).Columns(columns).Values(values).ToSQL());
    auto req = s_->Requester(tx);
    // Runs the insert at most four times, attempts 0 to 3, with a wait between them. Only SQLite
    // has a created_at expression, and there a failed insert undoes just that statement, so the
    // retry also works inside a caller's transaction.
    for (int attempt = 0;; ++attempt) {
      auto done = req.ExecContext(ctx, stmt.Text, stmt.Args);
      if (done) return {};
      // Within one millisecond the clock moves on by waiting. The external ID is a fresh random UUID, so the
      // unique value that collides is the creation time.
      if (row_.created_at == nullptr || attempt == 3 ||
          !platform::sql::drivers::IsUniqueViolation(done.error())) {
        return Fail(done.error());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Writes only the fields that are present. Zero and empty are values too: a Timeout of 0s is
  // stored as 0 and an empty ServerName clears the name. The affected rows are not counted, so an
  // ID that matches no row still gives success.
  Result<void> UpdateDS(const platform::Context& ctx, Tx* tx,
                        const model::UpdateDSRegistrationRequest& r) override {
    if (r.IsEmpty()) return {};
    auto update = s_->Builder().Update(kTable);
    if (r.Controller) update.Set("controller_address", *r.Controller);
    if (r.CredID) update.Set("credentials_id", *r.CredID);
    if (r.Port) update.Set("port", static_cast<std::int64_t>(*r.Port));
    if (r.UseSSL) update.Set("use_ssl", *r.UseSSL);
    if (r.Timeout) {
      update.Set("timeout", static_cast<std::int64_t>(
                                std::chrono::duration_cast<std::chrono::seconds>(*r.Timeout).count()));
    }
    // Deleting wins over a new reference: with DeleteCA true and RootCACredID "ca-2" the column
    // becomes empty. An explicit false counts as not deleting.
    if (r.DeleteCA.value_or(false)) {
      update.Set("root_ca_cred_id", std::string());
    } else if (r.RootCACredID) {
      update.Set("root_ca_cred_id", *r.RootCACredID);
    }
    if (r.InsecureSkipVerify) update.Set("insecure_skip_verify", *r.InsecureSkipVerify);
    if (r.ServerName) update.Set("server_name", *r.ServerName);
    // Only RootCAData was given: nothing that is stored changes.
    if (!r.Controller && !r.CredID && !r.Port && !r.UseSSL && !r.Timeout && !r.RootCACredID && !r.DeleteCA &&
        !r.InsecureSkipVerify && !r.ServerName) {
      return {};
    }
    auto stmt = PLATFORM_TRY(update.Where(q::Eq("external_id", r.ID)).ToSQL());
    PLATFORM_TRY(s_->Requester(tx).ExecContext(ctx, stmt.Text, stmt.Args));
    return {};
  }

  Result<void> UpsertPolicies(const platform::Context& ctx, Tx* tx,
                              const model::AccessPolicy& policy) override {
    auto r = upsertPolicies(ctx, tx, policy);
    if (!r && row_.translate_conflicts && platform::sql::drivers::IsUniqueViolation(r.error()))
      return Fail(ErrRecordAlreadyExists);
    return r;
  }

 private:
  // Replaces the whole policies document of every rule with this object_id, rules marked as
  // deleted included; nothing is merged. Items a and b give
  // {"items":[{"role_id":"a"},{"role_id":"b"}]}. It never inserts, so an object without a rule
  // ends in ErrRecordsNotFound.
  Result<void> upsertPolicies(const platform::Context& ctx, Tx* tx, const model::AccessPolicy& policy) {
    // Starts as an array so that a policy without items is stored as [] and not as null.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& p : policy.Items) items.push_back({{"role_id", p.RoleID}});
    const std::string doc = platform::DumpJson(nlohmann::ordered_json{{"items", items}});
    q::Operand value = doc;
    // The document stays a bound parameter. The cast is needed because PostgreSQL does not assign
    // a text expression to a jsonb column by itself.
    if (row_.jsonb) value = q::Raw("CAST(? AS jsonb)", {doc});
    auto stmt = PLATFORM_TRY(s_->Builder()
                                 .Update("replication_rules")
                                 .Set("policies", value)
                                 .Where(q::Eq("object_id", policy.ID))
                                 .ToSQL());
    auto done = PLATFORM_TRY(s_->Requester(tx).ExecContext(ctx, stmt.Text, stmt.Args));
    if (PLATFORM_TRY(done.RowsAffected()) == 0) return Fail(ErrRecordsNotFound);
    return {};
  }

  // The order of these columns is what Scan in ReadOne relies on; add or move a column in both
  // places together.
  q::SelectQuery Select() const {
    return s_->Builder().From(kTable).Select(
        {"external_id", "fqdn", "controller_address", "ds", "port", "use_ssl", "timeout", "credentials_id",
         "created_at", "deleted_at", "root_ca_cred_id", "insecure_skip_verify", "server_name"});
  }

  // Turns the first row of the query into a registration and ignores further ones. No row gives
  // ErrRecordsNotFound, a failed read its own error.
  Result<model::RegisteredDS> ReadOne(const platform::Context& ctx, Tx* tx, const q::SelectQuery& query) {
    auto stmt = PLATFORM_TRY(query.ToSQL());
    auto rows = PLATFORM_TRY(s_->Requester(tx).QueryContext(ctx, stmt.Text, stmt.Args));
    if (!rows.Next()) {
      PLATFORM_TRY(rows.Err());
      return Fail(ErrRecordsNotFound);
    }
    model::RegisteredDS reg;
    std::string kind;
    std::int64_t port = 0, timeout = 0;
    // These columns are read as optionals because they may be NULL; each then falls back to an
    // empty, false or zero value instead of failing the scan.
    std::optional<platform::Time> created, deleted;
    std::optional<std::string> root_ca, server_name;
    std::optional<bool> skip_verify;
    PLATFORM_TRY(rows.Scan(reg.ID, reg.FQDN, reg.Controller, kind, port, reg.UseSSL, timeout, reg.CredID,
                           created, deleted, root_ca, skip_verify, server_name));
    (void)rows.Close();
    // Stays unspecified when the stored word matches no known code, so a row with a foreign kind
    // can still be read.
    reg.DS = model::DS::kUnspecified;
    for (auto k : {model::DS::kAD, model::DS::kALDPro, model::DS::kFreeIPA, model::DS::kSamba}) {
      if (model::Code(k) == kind) reg.DS = k;
    }
    reg.Port = static_cast<std::uint16_t>(port);
    reg.Timeout = std::chrono::seconds(timeout);
    reg.CreatedAt = created.value_or(platform::Time{});
    reg.DeletedAt = deleted.value_or(platform::Time{});
    // A NULL deleted_at has become the default Time just above, so this comparison means "never
    // marked as deleted".
    reg.IsActive = reg.DeletedAt == platform::Time{};
    reg.RootCACredID = root_ca.value_or("");
    reg.InsecureSkipVerify = skip_verify.value_or(false);
    reg.ServerName = server_name.value_or("");
    return reg;
  }

  // Has to stay declared before row_, whose initialiser reads it.
  std::shared_ptr<quorvane::storage::Storage> s_;
  // Refers to an element of the constant kKinds, which outlives every repository.
  const KindRow& row_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<quorvane::storage::Storage> storage) {
  return std::make_shared<SQLRepository>(std::move(storage));
}

}  // namespace quorvane::ds::storage
