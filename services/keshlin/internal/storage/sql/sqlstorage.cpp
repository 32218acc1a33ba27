/*
 * Stores credentials, their external IDs, hash rows and sealed cipher keys in one of four SQL
 * databases behind a single Storage implementation. The differences between databases sit in a
 * table with a row per database kind, and the methods assemble their statement text from that row.
 * A call builds its SQL and an argument list side by side, so the order of the placeholders must
 * match the order of the arguments, and the selected columns must match the scan targets. Work
 * that spans several statements runs inside a session transaction, and single statements go
 * straight to the session. Missing rows come back as ErrItemNotFound, and stored times are whole
 * seconds. Secrets and keys reach the tables already sealed.
 */
#include "keshlin/internal/storage/sql/sqlstorage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "platform/format.h"
#include "platform/sql/sql.h"
#include "platform/text.h"
#include "sevrane/aesgcm/aesgcm.h"

namespace keshlin::storage::sql::sqlstorage {
namespace {

using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::sql::Arg;
using Args = std::vector<Arg>;
using sqlcontext::SQLTransaction;

// The 17 columns a creation writes. InsertCredentials lists its arguments in this same order and
// asks for Placeholders(17), so a new column needs a change in all of these places and in
// insertCredentialsPg. The version column is not among them and is left to the database.
constexpr std::string_view kCredentialsColumns =
    "uuid_id, tenant_id, session_id, origin_uuid_id, scope_type, scope_subtype, scope_value, description, "
    "identity, ttl, created_at, updated_at, will_expire_at, secret_autogen, secret, tag, origin_id";
// The id of the settings row whose value names the default data key.
constexpr std::string_view kDefaultKeySetting = "default_enc_key";
// Starts with AND, so it can only follow a WHERE clause, and it needs the credentials table under
// the alias c and one argument in seconds. Zero means no expiry. With now = 100, rows holding 0 or
// 101 pass and a row holding 100 is already expired, which is the exact counterpart of
// ExpiredCondition.
constexpr std::string_view kNotExpired =
    " AND (c.will_expire_at = 0 OR (c.will_expire_at > 0 AND c.will_expire_at > ?))";

// Rounds down, also before the epoch: 1.9 s becomes 1 and -0.5 s becomes -1, where a plain
// duration cast would give 0. Stored times and the now they are compared with both pass through
// here, so both are rounded alike.
std::int64_t Seconds(platform::Time t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string Trimmed(std::string_view s) {
  return std::string(platform::text::TrimSpace(s));
}

// How the row id of the row an insert made or found is read.
enum class RowIDRule {
  kByUUID,            // by its uuid_id
  kByUUIDNumbered,    // by its uuid_id, with a numbered placeholder
  kLastInsertFirst,   // the last insert id, else (an ignored insert: the row exists) by its uuid_id
  kLastInsertOrNone,  // the last insert id; by its uuid_id only when the client reports no generated value
};

// How a bulk deletion removes the rows that refer to the deleted credentials.
enum class BulkForm {
  kJoin,      // DELETE alias FROM table alias INNER JOIN credentials
  kUsing,     // DELETE FROM table USING credentials
  kSubquery,  // DELETE FROM table WHERE credentials_id IN (SELECT ...)
};

// What the storage writes differently on each kind of database.
struct KindRow {
  // The key by which the constructor picks the row.
  platform::sql::Kind kind;
  // The insert of a credentials row that leaves an existing one alone, over the columns and their
  // placeholders; notExists: it ends with one more placeholder, the uuid_id again.
  std::string_view insertCredentials;
  bool notExists = false;
  // The credentials without external IDs go through insertCredentialsPg.
  bool ownInsert = false;
  // What a SELECT without a table needs.
  std::string_view fromNoTable;
  // The word identity is reserved and written in brackets.
  bool bracketsIdentity = false;
  // A page is bounded by TOP after SELECT, not by LIMIT at the end.
  bool top = false;
  RowIDRule rowID = RowIDRule::kByUUID;
  BulkForm bulk = BulkForm::kSubquery;
};

// The two %s take the column list and its 17 placeholders. The uuid_id is then bound a second time
// as the 18th argument, for the existence test; notExists tells InsertCredentials to add it.
constexpr std::string_view kInsertNotExists =
    "INSERT INTO credentials (%s) SELECT %s WHERE NOT EXISTS(SELECT 1 FROM credentials WHERE uuid_id=?);";

// Fields a row leaves out keep the defaults of KindRow: SQLite, for example, pages with LIMIT,
// needs no FROM for a SELECT without a table and takes 17 insert arguments. The table has static
// storage, so a reference to one of its rows stays valid for the life of the program.
constexpr KindRow kKinds[] = {
    {.kind = platform::sql::Kind::kSQLite,
     .insertCredentials = "INSERT INTO credentials (%s) VALUES (%s) ON CONFLICT(uuid_id) DO NOTHING;",
     .rowID = RowIDRule::kByUUID,
     .bulk = BulkForm::kSubquery},
    {.kind = platform::sql::Kind::kMySQL,
     .insertCredentials = "INSERT IGNORE INTO credentials (%s) VALUES (%s);",
     .fromNoTable = " FROM dual",
     .rowID = RowIDRule::kLastInsertFirst,
     .bulk = BulkForm::kJoin},
    {.kind = platform::sql::Kind::kPostgres,
     .insertCredentials = kInsertNotExists,
     .notExists = true,
     .ownInsert = true,
     .rowID = RowIDRule::kByUUIDNumbered,
     .bulk = BulkForm::kUsing},
    {.kind = platform::sql::Kind::kMsSQL,
     .insertCredentials = kInsertNotExists,
     .notExists = true,
     .bracketsIdentity = true,
     .top = true,
     .rowID = RowIDRule::kLastInsertOrNone,
     .bulk = BulkForm::kJoin},
};

// SQL Server reserves the word identity.
std::string ForDialect(const KindRow& kind, std::string stmt) {
  // Other databases get their statement back untouched, so callers can pass any statement through
  // without testing the kind first.
  if (!kind.bracketsIdentity) return stmt;
  std::string out;
  for (std::size_t pos = 0;;) {
    // This is a plain, case-sensitive text search: "c.identity, c.ttl" becomes "c.[identity],
    // c.ttl". A longer name that contained the word would be bracketed in its middle, so such a
    // column name must not enter a statement that passes through here.
    const std::size_t hit = stmt.find("identity", pos);
    out.append(stmt, pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) return out;
    out += "[identity]";
    // Steps over the 8 letters of the word in the source text, so the search goes on behind the
    // hit and ends.
    pos = hit + 8;
  }
}

// The affected-rows rule of updates and deletes that must hit a row.
Result<void> MustAffect(const platform::sql::ExecResult& r) {
  // A client that cannot report the count is an error of its own and not a missing item. Zero rows
  // means that the WHERE clause matched nothing, for instance because the row was deleted since
  // its id was read.
  auto n = r.RowsAffected();
  if (!n) return Failf("rows affected: %w", n.error());
  if (*n == 0) return Fail(ErrItemNotFound);
  return {};
}

// The conflict test of inserts: ErrItemsConflict for a broken unique key, else the error wrapped.
platform::Error InsertError(std::string_view message, const platform::Error& err) {
  // The converted error serves only for the comparison. Any other failure is wrapped in its
  // original form, so the caller still sees what the database reported.
  const platform::Error converted = sqlcontext::ConvertConflictError(err);
  if (converted.SameAs(sqlcontext::ErrUniqueConstraintFailed)) return ErrItemsConflict;
  return platform::Errorf("%s: %w", message, err);
}

// Adds the external ID unless this very triple of credentials, scope and id is already stored.
// Repeating the call therefore succeeds without a second row, which is why the affected rows are
// not checked. The triple is bound twice, once for the values and once for the existence test.
Result<void> InsertExternalIDOn(const platform::Context& ctx, const KindRow& kind, SQLTransaction& tx,
                                RowID id, const dto::ExternalID& e) {
  std::string stmt = "INSERT INTO external_ids (credentials_id, scope, id) SELECT ?, ?, ?";
  stmt += kind.fromNoTable;
  stmt += " WHERE NOT EXISTS(SELECT 1 FROM external_ids WHERE credentials_id = ? AND scope = ? AND id = ?);";
  auto r = tx.Exec(ctx, stmt, id, e.Scope, e.ID, id, e.Scope, e.ID);
  if (!r) return Fail(InsertError("insert external IDs", r.error()));
  return {};
}

// Runs on the given transaction, so it also sees a row that the same transaction has just
// inserted. Finding no row is an error here, and InsertedRowID adds the context to it.
Result<RowID> RowIDByUUID(const platform::Context& ctx, SQLTransaction& tx, std::string_view stmt,
                          const std::string& uuid) {
  RowID id = 0;
  PLATFORM_TRY(tx.QueryRow(
      ctx, stmt, [&](platform::sql::Row& row) { return row.Scan(id); }, uuid));
  return id;
}

// The row id of the row an insert made or found.
Result<RowID> InsertedRowID(const platform::Context& ctx, const KindRow& kind, SQLTransaction& tx,
                            const platform::sql::ExecResult& r, const std::string& uuid) {
  // Shared by the SQLite and MySQL path and by the fallback at the end. It has a question mark as
  // its placeholder; the kind with numbered placeholders gets its own text below.
  constexpr std::string_view kByUUID = "SELECT id FROM credentials WHERE uuid_id=?";
  switch (kind.rowID) {
    case RowIDRule::kLastInsertFirst: {
      const RowID id = PLATFORM_TRY(r.LastInsertId());
      // Zero is how a skipped INSERT IGNORE shows: no id was generated. A fresh row with id 42
      // returns 42 at once, while a creation repeated with the same uuid_id falls through to the
      // lookup.
      if (id != 0) return id;
      // An ignored insert: the row exists.
      [[fallthrough]];
    }
    case RowIDRule::kByUUID: {
      auto found = RowIDByUUID(ctx, tx, kByUUID, uuid);
      if (!found) return Failf("insert credentials, failed to get id: %w", found.error());
      return *found;
    }
    case RowIDRule::kLastInsertOrNone: {
      auto id = r.LastInsertId();
      // The value counts as soon as the client reports one. Only ErrNoLastInsertId leads on to the
      // lookup after the switch; any other error ends the call.
      if (id) return *id;
      // The client reports no generated value at all.
      if (!platform::Is(id.error(), platform::sql::ErrNoLastInsertId)) return Fail(id.error());
      break;
    }
    case RowIDRule::kByUUIDNumbered:
      break;
  }
  // Reached by two rules: the one with numbered placeholders, which never asks for a last insert
  // id, and kLastInsertOrNone when the client had none to report.
  auto found = RowIDByUUID(
      ctx, tx,
      kind.rowID == RowIDRule::kByUUIDNumbered ? "SELECT id FROM credentials WHERE uuid_id=$1" : kByUUID,
      uuid);
  if (!found) return Failf("insert credentials, fallback for LastInsertId: %w", found.error());
  return *found;
}

// The identifiers trimmed (CHAR(36) columns) and the stored seconds as times.
void FinishCalculated(dto::CredentialsCalculatedMetadata& calc, std::int64_t createdAt,
                      std::int64_t updatedAt, std::int64_t willExpireAt, bool autogen) {
  // A fixed-width CHAR column comes back padded with blanks on some databases. Without trimming,
  // such an ID would not equal the one the caller knows.
  calc.ID = Trimmed(std::move(calc.ID));
  calc.TenantID = Trimmed(std::move(calc.TenantID));
  calc.SessionID = Trimmed(std::move(calc.SessionID));
  // Must come after the session ID is trimmed. An empty ID stored in a CHAR(36) column may be read
  // as 36 blanks, which would otherwise mark the credentials as bound to a session.
  calc.SessionBound = !calc.SessionID.empty();
  calc.OriginID = Trimmed(std::move(calc.OriginID));
  calc.CreatedAt = dto::ToTime(createdAt);
  calc.UpdatedAt = dto::ToTime(updatedAt);
  calc.WillExpireAt = dto::ToOptionalTime(willExpireAt);
  calc.SecretAutogenerated = autogen;
}

// What a single-row read selects, in column order.
struct RowTarget {
  RowID id = 0;
  dto::CredentialsCalculatedMetadata calc;
  // Times are scanned as raw seconds and turned into platform times later by FinishCalculated.
  std::int64_t createdAt = 0, updatedAt = 0, willExpireAt = 0;
  bool autogen = false;
  dto::CredentialsUpdatableMetadata upd;
  std::string secret;
  // Optional because the hash table is joined with LEFT JOIN: credentials without a hash row yield
  // NULL in all of these columns, which a plain string or integer target cannot represent.
  std::optional<std::string> hashType, hashRaw, hashSalt, kek;
  std::optional<std::int64_t> saltSize, iterations, memory, parallelism, keySize;
};

// The targets are appended under the same conditions, and in the same order, in which
// GetCredentialsWithOptions appends columns to its SELECT: 11 fixed ones, then 5 updatable ones,
// the secret, 8 hash columns and the KEK. A change on one side without the other shifts every
// later value. The list refers to the fields of t and is used before the function returns.
Result<void> ScanCredentialsRow(platform::sql::Row& row, const dto::GetCredentialsOptions& o, RowTarget& t) {
  std::vector<platform::sql::ScanDest> dest{
      t.id,       t.calc.ID,   t.calc.TenantID, t.calc.SessionID, t.calc.OriginID, t.calc.Version,
      t.calc.TTL, t.createdAt, t.updatedAt,     t.willExpireAt,   t.autogen};
  if (o.FillUpdatableMeta) {
    for (std::string* s :
         {&t.upd.Scope.Type, &t.upd.Scope.SubType, &t.upd.Scope.Value, &t.upd.Description, &t.upd.Identity}) {
      dest.emplace_back(*s);
    }
  }
  if (o.IncludeSecret) dest.emplace_back(t.secret);
  // The KEK depends on the join as well: IncludeJoinedKEK without JoinHashAndKEK selects nothing
  // and scans nothing, on both sides.
  if (!o.JoinHashAndKEK.empty()) {
    dest.insert(dest.end(), {t.hashType, t.hashRaw, t.hashSalt, t.saltSize, t.iterations, t.memory,
                             t.parallelism, t.keySize});
    if (o.IncludeJoinedKEK) dest.emplace_back(t.kek);
  }
  return row.ScanInto(dest);
}

// The WHERE clause of a single-row read or find.
std::string CredentialsWhere(const dto::InternalOrExternalID& id, std::optional<platform::Time> now,
                             Args& args) {
  // The text may begin with a join, so it has to come directly after "FROM credentials c". Each
  // branch appends its arguments in the order of its placeholders: an external ID with a now gives
  // three, the id, the scope and the seconds.
  std::string where;
  // An internal ID wins when both are given; the external one is then not looked at.
  if (!id.Internal.empty()) {
    where = " WHERE c.uuid_id = ?";
    args.emplace_back(id.Internal);
  } else {
    where = " INNER JOIN external_ids e ON e.credentials_id=c.id WHERE e.id = ? AND e.scope = ?";
    args.emplace_back(id.External ? id.External->ID : std::string());
    args.emplace_back(id.External ? id.External->Scope : std::string());
  }
  // Without a now, the expiry is not tested and expired credentials are returned too.
  if (now) {
    where += kNotExpired;
    args.emplace_back(Seconds(*now));
  }
  return where;
}

// The three statements of a bulk deletion: external IDs, hash rows, then the objects. cond gives the
// condition on credentials with its columns prefixed (one placeholder, the argument of all three).
struct BulkDelete {
  // The members stand in the order in which RunBulkDelete executes them. The first two find their
  // rows through the credentials table, so the credentials must still be there when they run;
  // deleted first, they would leave nothing to match.
  std::string externalIDs, hashes, credentials;
};

using BulkCondition = std::string (*)(std::string_view prefix);

// For PostgreSQL and TenantCondition, the first statement reads "DELETE FROM external_ids USING
// credentials WHERE external_ids.credentials_id = credentials.id AND credentials.tenant_id = ?;".
// idFirst merely swaps the two sides of that equality and has no effect on the other forms.
BulkDelete BulkDeleteStatements(const KindRow& kind, BulkCondition cond, bool idFirst) {
  // The prefix given to cond follows the name under which credentials is visible in each form: its
  // alias c in the join, the full table name with USING, and none in the subquery, where it is the
  // only table of the inner SELECT.
  auto sub = [&](std::string_view table, std::string_view alias) -> std::string {
    if (kind.bulk == BulkForm::kJoin) {
      return platform::Sprintf(
          "DELETE %s FROM %s %s INNER JOIN credentials c ON c.id=%s.credentials_id WHERE %s;", alias, table,
          alias, alias, cond("c."));
    }
    if (kind.bulk == BulkForm::kUsing) {
      const std::string join = idFirst ? platform::Sprintf("credentials.id = %s.credentials_id", table)
                                       : platform::Sprintf("%s.credentials_id = credentials.id", table);
      return platform::Sprintf("DELETE FROM %s USING credentials WHERE %s AND %s;", table, join,
                               cond("credentials."));
    }
    return platform::Sprintf("DELETE FROM %s WHERE credentials_id IN (SELECT id FROM credentials WHERE %s);",
                             table, cond(""));
  };
  return {sub("external_ids", "e"), sub("hashes_and_keks", "hk"),
          platform::Sprintf("DELETE FROM credentials WHERE %s;", cond(""))};
}

std::string TenantCondition(std::string_view prefix) {
  return platform::Sprintf("%stenant_id = ?", prefix);
}

// Both columns need the prefix, but there is just one placeholder, because the bulk statements are
// each run with a single argument. With now = 100, a row expiring at 100 is deleted, while rows
// holding 0 or 101 stay.
std::string ExpiredCondition(std::string_view prefix) {
  return platform::Sprintf("%swill_expire_at <> 0 AND %swill_expire_at <= ?", prefix, prefix);
}

// The object keeps no data of its own between calls: its members are set once by the constructor,
// and each method reads or writes through the session. The private helpers at the end build SQL
// fragments, scan rows and manage the cipher keys.
class SQLStorageImpl final : public Storage {
 public:
  SQLStorageImpl(platform::sql::Kind kind, std::string driverName,
                 std::shared_ptr<sqlcontext::SQLSession> session, std::shared_ptr<skelmar::Skelmar> logger)
      : kind_(platform::sql::RowOfKind(kKinds, kind)),
        driverName_(std::move(driverName)),
        session_(std::move(session)),
        logger_(std::move(logger)) {}

  // The session is held by shared pointer, so closing it here also closes it for any other holder.
  Result<void> Close() override { return session_->Close(); }

  // A driver name of "postgres", for example, gives "sql.postgres".
  std::string Type() const override { return "sql." + driverName_; }

  Result<void> InsertCredentials(const platform::Context& ctx, const Context& sctx,
                                 const dto::CredentialsMetadata& meta,
                                 const std::optional<dto::ExternalID>& externalID,
                                 const std::string& sealedSecret, std::optional<RowID> originID) override {
    // Used for a half of the metadata that is not set, so the columns get default values instead
    // of a null pointer being followed. They are static, so the references below stay valid
    // without a copy.
    static const dto::CredentialsCalculatedMetadata kNoCalc;
    static const dto::CredentialsUpdatableMetadata kNoUpd;
    const auto& c = meta.Calculated ? *meta.Calculated : kNoCalc;
    const auto& u = meta.Updatable ? *meta.Updatable : kNoUpd;
    // One entry per column of kCredentialsColumns, in its order. A missing expiry is stored as 0,
    // the value the expiry conditions read as never, and a missing origin as row id 0.
    Args args{c.ID,
              c.TenantID,
              c.SessionID,
              c.OriginID,
              u.Scope.Type,
              u.Scope.SubType,
              u.Scope.Value,
              u.Description,
              u.Identity,
              c.TTL,
              Seconds(c.CreatedAt),
              Seconds(c.UpdatedAt),
              c.WillExpireAt ? Seconds(*c.WillExpireAt) : std::int64_t{0},
              c.SecretAutogenerated,
              sealedSecret,
              u.Tag,
              originID.value_or(0)};
    // Without an external ID, nothing else has to be written under the new row id, so one
    // statement is enough. With one, the general path is taken, since the id must be known inside
    // the same transaction. The uuid_id added here is the 18th argument, for the outer read of
    // that statement.
    if (kind_.ownInsert && !externalID) {
      args.emplace_back(c.ID);
      return insertCredentialsPg(ctx, sctx, args, c.ID);
    }
    std::string stmt = platform::Sprintf(kind_.insertCredentials, kCredentialsColumns, Placeholders(17));
    // Only the NOT EXISTS form has the extra placeholder: SQLite and MySQL run with 17 arguments,
    // SQL Server with 18. An argument too many or too few would not fit the statement.
    if (kind_.notExists) args.emplace_back(c.ID);
    stmt = ForDialect(kind_, std::move(stmt));
    return session_->Transact(ctx, &sctx.Tracing, "insert_credentials_transaction",
                              [&](SQLTransaction& tx) -> Result<void> {
                                auto r = tx.Exec(ctx, stmt, std::span<const Arg>(args));
                                if (!r) return Failf("insert credentials: %w", r.error());
                                // A uuid_id that already exists is not an error: the insert leaves
                                // that row alone and this finds its id, so an external ID is
                                // attached to the existing credentials. The id is read even when
                                // there is no external ID, and a failure to read it fails the
                                // creation.
                                const RowID id = PLATFORM_TRY(InsertedRowID(ctx, kind_, tx, *r, c.ID));
                                if (externalID)
                                  PLATFORM_TRY(InsertExternalIDOn(ctx, kind_, tx, id, *externalID));
                                return {};
                              });
  }

  // A plain insert, without the tolerance for existing rows that InsertCredentials has. If the
  // table's unique key already holds an entry for these credentials, the caller gets
  // ErrItemsConflict.
  Result<void> InsertCredentialsHashAndKEK(const platform::Context& ctx, const Context& sctx, RowID id,
                                           const dto::Hash& hash, const std::string& kek) override {
    const auto& p = hash.Parameters;
    return session_->Transact(
        ctx, &sctx.Tracing, "insert_credentials_hash_and_kek_transaction",
        [&](SQLTransaction& tx) -> Result<void> {
          auto r = tx.Exec(
              ctx,
              "INSERT INTO hashes_and_keks (credentials_id, hash_type, hash_raw_value, hash_salt, "
              "hash_salt_size, argon2_iterations, argon2_memory, argon2_parallelism, argon2_key_size, "
              "kek) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
              id, p.Type, hash.RawValue, p.Salt, p.SaltSize, p.Argon2.Iterations, p.Argon2.Memory,
              p.Argon2.Parallelism, p.Argon2.KeySize, kek);
          if (!r) return Fail(InsertError("insert credentials hash and kek", r.error()));
          return {};
        });
  }

  // Reads the stored keys, gets the master key, fills the store if needed and then opens each
  // sealed key with the master key. A single key that cannot be opened fails the whole load, so a
  // returned snapshot is complete. Failures carry no partial result.
  Result<encryption::CipherKeysSnapshot> LoadCipherKeys(const platform::Context& ctx,
                                                        const monitoring::TracingContext* tracing,
                                                        encryption::MasterKeyLocation& location) override {
    auto loaded = PLATFORM_TRY(loadCipherKeys(ctx, tracing));
    logEncKeyMapAndDefaultEncKeyList(loaded);
    // Only an empty store may get a new master key: stored data keys are never replaced.
    const bool empty = loaded.keys.empty() && loaded.defaults.empty();
    // The flag tells the location whether it may generate a master key. With data keys already
    // stored, a new master key could not open them.
    const auto master = PLATFORM_TRY(location.ReadOrGenerateMasterKey(empty));
    // The second test covers a master key that already exists while the tables are still empty, as
    // with a key provided before the first start: a first data key is then made and sealed under
    // it.
    if (master.Generated || empty) {
      if (logger_) {
        logger_->Warn(platform::Sprintf(
            "Initializing cipher key store, master key generated: %v, no cipher keys loaded: %v...",
            master.Generated, empty));
      }
      PLATFORM_TRY(initCipherKeyStore(ctx, tracing, master.Key));
      // Read again from the database instead of using the key just made, so the checks below apply
      // to what was really stored.
      loaded = PLATFORM_TRY(loadCipherKeys(ctx, tracing));
    }
    // Exactly one default must be set. A store with keys but no default, or with a default but no
    // keys, is not empty, so when the master key was merely read it is not initialized and is
    // rejected here.
    if (loaded.keys.empty() || loaded.defaults.size() != 1)
      return Failf("got malformed encryption key settings");
    encryption::CipherKeysSnapshot snapshot;
    snapshot.DefaultKeyID = loaded.defaults.front();
    // The default has to name one of the loaded keys, because the snapshot holds only its ID and
    // the key itself is found through the map.
    if (!loaded.keys.contains(snapshot.DefaultKeyID)) return Failf("got malformed default encryption key");
    const auto lookup = sevrane::aesgcm::SingleKey(master.Key);
    for (const auto& [id, sealed] : loaded.keys) {
      auto plain = sevrane::aesgcm::AES256GCMDecrypt(lookup, sealed);
      if (!plain) return Failf("cannot decrypt cipher key: %v", plain.error());
      auto key = sevrane::aesgcm::AES256MakeKey(*plain);
      if (!key) return Failf("cannot make cipher key from decrypted data: %v", key.error());
      // AES256MakeKey gets just the decrypted bytes, so the ID it returns does not come from the
      // row. The comparison catches a sealed value stored under another key's ID, which would
      // decrypt without an error but give wrong keys to later lookups.
      if (key->ID != id) return Failf("identity mismatch for cipher key with id: %s", id);
      snapshot.EncryptionKeys.emplace(id, std::move(*key));
    }
    return snapshot;
  }

  Result<void> InsertExternalID(const platform::Context& ctx, const Context& sctx, RowID id,
                                const dto::ExternalID& externalID) override {
    // A triple that is already stored counts as success, as described at InsertExternalIDOn.
    return session_->Transact(ctx, &sctx.Tracing, "insert_external_id_transaction", [&](SQLTransaction& tx) {
      return InsertExternalIDOn(ctx, kind_, tx, id, externalID);
    });
  }

  Result<void> UpdateCredentialsIdentityAndSecretAndHashAndKEK(
      const platform::Context& ctx, const Context& sctx, RowID id, const std::string& identity,
      const std::string& sealedSecret, const std::optional<dto::Hash>& hash, const std::string& kek,
      platform::Time updatedAt) override {
    // Both tables change in one transaction, so that a new secret does not get stored without the
    // hash that belongs to it.
    return session_->Transact(
        ctx, &sctx.Tracing, "update_credentials_identity_and_secret_and_hash_and_kek_transaction",
        [&](SQLTransaction& tx) -> Result<void> {
          // Without both a hash and a KEK, the hash table is not touched and only the credentials
          // row changes.
          if (hash && !kek.empty()) {
            const auto& p = hash->Parameters;
            auto r = tx.Exec(
                ctx,
                "UPDATE hashes_and_keks SET hash_type = ?, hash_raw_value = ?, hash_salt = ?, "
                "hash_salt_size = ?, argon2_iterations = ?, argon2_memory = ?, argon2_parallelism = ?, "
                "argon2_key_size = ?, kek = ? WHERE credentials_id = ?;",
                p.Type, hash->RawValue, p.Salt, p.SaltSize, p.Argon2.Iterations, p.Argon2.Memory,
                p.Argon2.Parallelism, p.Argon2.KeySize, kek, id);
            // The stored hash must belong to the current secret.
            if (!r) return Failf("update credentials hash and kek: %w", r.error());
          }
          auto r = tx.Exec(
              ctx,
              ForDialect(kind_,
                         "UPDATE credentials SET identity = ?, secret = ?, updated_at = ? WHERE id = ?;"),
              identity, sealedSecret, Seconds(updatedAt), id);
          if (!r) return Failf("update credentials identity and secret: %w", r.error());
          // Whether the item exists is decided by the credentials row, so an unknown id ends as
          // ErrItemNotFound.
          return MustAffect(*r);
        });
  }

  Result<void> UpdateCredentialsDescription(const platform::Context& ctx, const Context& sctx, RowID id,
                                            const std::string& description,
                                            platform::Time updatedAt) override {
    // One statement touches one row, so no explicit transaction is opened. The arguments follow
    // the SET list and then the WHERE clause, which puts the id last.
    auto r = session_->Exec(ctx, &sctx.Tracing,
                            "UPDATE credentials SET description = ?, updated_at = ? WHERE id = ?;",
                            description, Seconds(updatedAt), id);
    if (!r) return Failf("update credentials description: %w", r.error());
    return MustAffect(*r);
  }

  Result<void> DeleteCredentials(const platform::Context& ctx, const Context& sctx, RowID id) override {
    return session_->Transact(
        ctx, &sctx.Tracing, "delete_credentials_transaction", [&](SQLTransaction& tx) -> Result<void> {
          (void)tx.Exec(ctx, "DELETE FROM external_ids WHERE credentials_id = ?;", id);
          (void)tx.Exec(ctx, "DELETE FROM hashes_and_keks WHERE credentials_id = ?;", id);
          auto r = tx.Exec(ctx, "DELETE FROM credentials WHERE id = ?;", id);
          if (!r) return Failf("delete credentials: %w", r.error());
          // Credentials may well have no external ID and no hash row, so only the deletion of the
          // credentials row tells whether the item was there.
          return MustAffect(*r);
        });
  }

  // The statement grows piece by piece with the options. Each piece of the column list has its
  // counterpart in ScanCredentialsRow, and both must be changed together.
  Result<ReadCredentialsWithOptions> GetCredentialsWithOptions(const platform::Context& ctx,
                                                               const Context& sctx,
                                                               const dto::InternalOrExternalID& id,
                                                               const dto::GetCredentialsOptions& o,
                                                               std::optional<platform::Time> now) override {
    std::string stmt =
        "SELECT c.id, c.uuid_id, c.tenant_id, c.session_id, c.origin_uuid_id, c.version, c.ttl, "
        "c.created_at, "
        "c.updated_at, c.will_expire_at, c.secret_autogen";
    if (o.FillUpdatableMeta)
      stmt += ", c.scope_type, c.scope_subtype, c.scope_value, c.description, c.identity";
    if (o.IncludeSecret) stmt += ", c.secret";
    if (!o.JoinHashAndKEK.empty()) {
      stmt +=
          ", hk.hash_type, hk.hash_raw_value, hk.hash_salt, hk.hash_salt_size, hk.argon2_iterations, "
          "hk.argon2_memory, hk.argon2_parallelism, hk.argon2_key_size";
      if (o.IncludeJoinedKEK) stmt += ", hk.kek";
    }
    stmt += " FROM credentials c";
    // "self" takes the hash row of these credentials, "original" the one of the credentials they
    // stem from, through origin_id. Both are left joins, so credentials without a hash row are
    // still returned, with empty hash fields. Any other text fails before a query is sent.
    if (o.JoinHashAndKEK == "self") {
      stmt += " LEFT JOIN hashes_and_keks hk ON hk.credentials_id=c.id";
    } else if (o.JoinHashAndKEK == "original") {
      stmt += " LEFT JOIN hashes_and_keks hk ON hk.credentials_id=c.origin_id";
    } else if (!o.JoinHashAndKEK.empty()) {
      return Failf("invalid join hash and kek option: %s", o.JoinHashAndKEK);
    }
    Args args;
    // Has to follow the joins on hashes_and_keks, since it may add one more join and then opens
    // the WHERE clause. It also fills args, which must happen before the query runs.
    stmt += CredentialsWhere(id, now, args) + ";";
    RowTarget t;
    auto r = session_->QueryRow(
        ctx, &sctx.Tracing, ForDialect(kind_, std::move(stmt)),
        [&](platform::sql::Row& row) -> Result<void> {
          auto scanned = ScanCredentialsRow(row, o, t);
          // The absence of a row is passed on as it is, and the test after the query turns it into
          // ErrItemNotFound. Other scan failures get their context here.
          if (!scanned && !platform::Is(scanned.error(), platform::sql::ErrNoRows)) {
            return Failf("scan credentials row: %w", scanned.error());
          }
          return scanned;
        },
        std::span<const Arg>(args));
    if (!r) {
      if (platform::Is(r.error(), platform::sql::ErrNoRows)) return Fail(ErrItemNotFound);
      return Failf("get credentials: %w", r.error());
    }
    ReadCredentialsWithOptions out;
    out.ID = t.id;
    auto calc = std::make_shared<dto::CredentialsCalculatedMetadata>(std::move(t.calc));
    // Needs the scanned seconds as well as the metadata, which was moved out of t just before; the
    // plain numbers in t are unaffected by that move.
    FinishCalculated(*calc, t.createdAt, t.updatedAt, t.willExpireAt, t.autogen);
    out.Metadata.Calculated = std::move(calc);
    // Set even when FillUpdatableMeta was off, with fields that were never filled. A non-null
    // pointer therefore does not show that the values were read, and the tag is not selected in
    // either case.
    out.Metadata.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>(std::move(t.upd));
    out.SealedSecret = std::move(t.secret);
    auto& p = out.Hash.Parameters;
    // NULLs from a missing hash row become empty strings and zeros, so an empty type with an empty
    // raw value stands for no joined hash.
    p.Type = t.hashType.value_or("");
    out.Hash.RawValue = t.hashRaw.value_or("");
    p.Salt = t.hashSalt.value_or("");
    p.SaltSize = static_cast<std::uint32_t>(t.saltSize.value_or(0));
    p.Argon2.Iterations = static_cast<std::uint32_t>(t.iterations.value_or(0));
    p.Argon2.Memory = static_cast<std::uint32_t>(t.memory.value_or(0));
    // The columns are scanned as 64-bit integers and narrowed here. Parallelism keeps 8 bits: 255
    // stays 255, while 256 would be read as 0, so a stored value has to fit its field.
    p.Argon2.Parallelism = static_cast<std::uint8_t>(t.parallelism.value_or(0));
    p.Argon2.KeySize = static_cast<std::uint32_t>(t.keySize.value_or(0));
    out.KEK = t.kek.value_or("");
    return out;
  }

  Result<ReadCredentials> GetCredentials(const platform::Context& ctx, const Context& sctx,
                                         const dto::InternalOrExternalID& id,
                                         std::optional<platform::Time> now) override {
    // Options not set here keep their defaults. The row id, the hash and the KEK of the wider read
    // are dropped from the result.
    dto::GetCredentialsOptions o;
    o.IncludeSecret = true;
    auto r = PLATFORM_TRY(GetCredentialsWithOptions(ctx, sctx, id, o, now));
    return ReadCredentials{std::move(r.Metadata), std::move(r.SealedSecret)};
  }

  Result<FoundCredentials> FindCredentials(const platform::Context& ctx, const Context& sctx,
                                           const dto::InternalOrExternalID& id,
                                           std::optional<platform::Time> now) override {
    Args args;
    // A lighter read for callers that need the row id, the owner and the TTL but not the secret.
    // It uses the same condition builder as the full read, so both agree on which credentials
    // exist and which have expired.
    std::string stmt = "SELECT c.id, c.tenant_id, c.session_id, c.ttl FROM credentials c" +
                       CredentialsWhere(id, now, args) + ";";
    FoundCredentials f;
    auto r = session_->QueryRow(
        ctx, &sctx.Tracing, ForDialect(kind_, std::move(stmt)),
        [&](platform::sql::Row& row) { return row.Scan(f.ID, f.TenantID, f.SessionID, f.TTL); },
        std::span<const Arg>(args));
    if (!r) {
      if (platform::Is(r.error(), platform::sql::ErrNoRows)) return Fail(ErrItemNotFound);
      return Failf("find credentials: %w", r.error());
    }
    // Trimmed for the same reason as in FinishCalculated, which this read does not go through.
    f.TenantID = Trimmed(std::move(f.TenantID));
    f.SessionID = Trimmed(std::move(f.SessionID));
    return f;
  }

  Result<void> DeleteExternalID(const platform::Context& ctx, const Context& sctx, RowID id,
                                const dto::ExternalID& e) override {
    // The id comes before the scope here, the reverse of the insert, and the arguments follow that
    // order. Both are text, so swapping them would raise no error and just match nothing.
    auto r = session_->Exec(ctx, &sctx.Tracing,
                            "DELETE FROM external_ids WHERE credentials_id = ? AND id = ? AND scope = ?;", id,
                            e.ID, e.Scope);
    if (!r) return Failf("delete external ID: %w", r.error());
    return MustAffect(*r);
  }

  Result<void> MoveExternalID(const platform::Context& ctx, const Context& sctx, RowID source, RowID target,
                              const dto::ExternalID& e) override {
    // The source is part of the condition, so the external ID moves only while it still belongs to
    // the source. To move it from row 3 to row 7, the arguments start with 7 and then 3; if
    // another call has moved it already, no row matches and the result is ErrItemNotFound.
    auto r = session_->Exec(
        ctx, &sctx.Tracing,
        "UPDATE external_ids SET credentials_id = ? WHERE credentials_id = ? AND id = ? AND scope = ?;",
        target, source, e.ID, e.Scope);
    if (!r) return Failf("move external ID: %w", r.error());
    return MustAffect(*r);
  }

  Result<std::vector<dto::ExternalID>> ListExternalIDs(const platform::Context& ctx, const Context& sctx,
                                                       RowID id,
                                                       const dto::ExternalIDsQuerySpec& listing) override {
    const auto& s = listing.Scope;
    // A "before" page is read backwards from its boundary and returned in the query's order.
    const bool reverse = s.OffsetBefore && s.OffsetCondition.has_value();
    // OrderMode asks for descending order, and a "before" page flips it. With ascending ids 1 to
    // 9, a limit of 3 and the boundary 7, the query reads 6, 5, 4 and the reversal at the end
    // gives 4, 5, 6. Read in ascending order, the limit would have cut the page to 1, 2, 3.
    const bool descending = s.OrderMode != reverse;
    std::string stmt = "SELECT";
    if (kind_.top) stmt += platform::Sprintf(" TOP %d", s.Limit);
    stmt += " id, scope FROM external_ids WHERE credentials_id = ?";
    Args args{id};
    if (s.OffsetCondition) {
      // The listing is ordered by two columns, so the boundary must carry both a scope and an id.
      // A plain string or number cannot name a position in it.
      const auto* b = std::get_if<dto::ExternalID>(&s.OffsetCondition->RValue);
      if (b == nullptr)
        return Failf("invalid spec.Scope.OffsetCondition.RValue: %v", OffsetText(s.OffsetCondition->RValue));
      // The operator comes from the caller and is not derived from OffsetBefore, so the two must
      // fit together. Anything other than kLess is treated as greater.
      const bool less = s.OffsetCondition->Operation == dto::ConditionOperation::kLess;
      stmt += less ? " AND scope <= ? AND ((scope = ? AND id < ?) OR scope < ?)"
                   : " AND scope >= ? AND ((scope = ? AND id > ?) OR scope > ?)";
      // Matches the four placeholders: scope, scope, id, scope. Going up from the boundary scope
      // "b" and id "5", the rows ("b", "6") and ("c", "1") follow, while ("b", "5") itself and
      // ("a", "9") are left out.
      args.insert(args.end(), {b->Scope, b->Scope, b->ID, b->Scope});
    }
    // Sorting by id within a scope fixes the order of rows that share a scope, which the boundary
    // condition relies on. Both columns go in the same direction for the same reason.
    stmt += descending ? " ORDER BY scope DESC, id DESC" : " ORDER BY scope ASC, id ASC";
    if (!kind_.top) stmt += platform::Sprintf(" LIMIT %d", s.Limit);
    stmt += ";";
    std::vector<dto::ExternalID> out;
    auto r = session_->Query(
        ctx, &sctx.Tracing, stmt,
        [&](platform::sql::Rows& rows) -> Result<void> {
          while (rows.Next()) {
            dto::ExternalID e;
            auto scanned = rows.Scan(e.ID, e.Scope);
            if (!scanned) return Failf("scan external IDs rows: %w", scanned.error());
            out.push_back(std::move(e));
          }
          // Next returns false at the end of the rows and also after a failure, so without this
          // check a broken read would pass for a short but complete list.
          auto err = rows.Err();
          if (!err) return Failf("scan external IDs: %w", err.error());
          return {};
        },
        std::span<const Arg>(args));
    if (!r) return Failf("list external IDs: %w", r.error());
    if (reverse) std::ranges::reverse(out);
    return out;
  }

  Result<std::vector<dto::CredentialsMetadata>> ListCredentials(const platform::Context& ctx,
                                                                const Context& sctx,
                                                                const std::vector<std::string>& tenantIDs,
                                                                const dto::CredentialsQuerySpec& listing,
                                                                std::optional<platform::Time> now) override {
    const auto& s = listing.Scope;
    // A column name cannot be bound as an argument and goes into the text itself, so it is taken
    // from a fixed set, and an unknown name ends the call.
    const std::string_view orderColumn = OrderColumn(s.Orderable);
    if (orderColumn.empty()) return Failf("invalid orderable: %s", s.Orderable);
    const bool reverse = s.OffsetBefore && s.OffsetCondition.has_value();
    const bool descending = s.OrderMode != reverse;
    std::string stmt = "SELECT";
    if (kind_.top) stmt += platform::Sprintf(" TOP %d", s.Limit);
    stmt +=
        " c.uuid_id, c.tenant_id, c.session_id, c.origin_uuid_id, c.version, c.scope_type, c.scope_subtype, "
        "c.scope_value, c.description, c.identity, c.ttl, c.created_at, c.updated_at, c.will_expire_at, "
        "c.secret_autogen, c.tag FROM credentials c";
    // Filled in the order in which the text grows: tenants, filters, the tag, now, the boundary.
    // Two tenants with one filter, a now and a boundary make 2 + 1 + 1 + 1 + 1 = 6 arguments.
    Args args;
    if (tenantIDs.size() == 1) {
      stmt += " WHERE c.tenant_id = ?";
    } else {
      stmt += " WHERE c.tenant_id IN (";
      for (std::size_t i = 0; i < tenantIDs.size(); ++i) stmt += i == 0 ? "?" : ",?";
      stmt += ")";
    }
    args.insert(args.end(), tenantIDs.begin(), tenantIDs.end());
    for (const auto& [name, cond] : listing.Pattern.Conditions) {
      const auto known = dto::CredentialsFilterables().find(name);
      if (known == dto::CredentialsFilterables().end()) return Failf("invalid filterable: %s", name);
      // The column name comes from the table of known filters and the compared value is bound, so
      // no text from the caller becomes part of the statement.
      stmt += platform::Sprintf(" AND c.%s %s ?", known->first, Operator(cond.Operation));
      args.emplace_back(ValueArg(cond.RValue));
    }
    // Keeps credentials tagged "internal" out of listings, though the single reads still return
    // them. In SQL a comparison with NULL is not true, so a row with a NULL tag is left out as
    // well.
    stmt += " AND c.tag != ?";
    args.emplace_back("internal");
    if (now) {
      stmt += kNotExpired;
      args.emplace_back(Seconds(*now));
    }
    if (s.OffsetCondition) {
      stmt += platform::Sprintf(" AND c.%s %s ?", orderColumn, Operator(s.OffsetCondition->Operation));
      args.emplace_back(ValueArg(s.OffsetCondition->RValue));
    }
    // The direction already accounts for a "before" page, and the rows are put back in the
    // requested order after the query.
    stmt += platform::Sprintf(" ORDER BY c.%s %s", orderColumn, descending ? "DESC" : "ASC");
    if (!kind_.top) stmt += platform::Sprintf(" LIMIT %d", s.Limit);
    stmt += ";";
    std::vector<dto::CredentialsMetadata> out;
    auto r = session_->Query(
        ctx, &sctx.Tracing, ForDialect(kind_, std::move(stmt)),
        [&](platform::sql::Rows& rows) { return ScanCredentialsRows(*sctx.Factory, rows, out); },
        std::span<const Arg>(args));
    if (!r) return Failf("list credentials: %w", r.error());
    if (reverse) std::ranges::reverse(out);
    return out;
  }

  Result<void> DeleteTenantCredentials(const platform::Context& ctx, const Context& sctx,
                                       const std::string& tenantID) override {
    // A tenant without credentials is no error: the bulk deletion does not check the number of
    // affected rows.
    return RunBulkDelete(ctx, sctx, "delete_tenant_credentials_transaction",
                         BulkDeleteStatements(kind_, TenantCondition, false), Arg(tenantID),
                         "delete tenant credentials: %w");
  }

  Result<void> DeleteExpiredCredentials(const platform::Context& ctx, const Context& sctx,
                                        platform::Time now) override {
    return RunBulkDelete(ctx, sctx, "delete_expired_credentials_transaction",
                         BulkDeleteStatements(kind_, ExpiredCondition, true), Arg(Seconds(now)),
                         "delete expired credentials: %w");
  }

 private:
  // PostgreSQL's creation without an external ID: one statement, its own transaction, that inserts the row
  // unless its uuid_id exists and returns the id of the row it made or found. The outer read sees the
  // statement's snapshot, which holds an existing row but not the one the insert makes; a row committed by
  // another creation while the insert waited on it is in neither, and is read by the fallback.
  Result<void> insertCredentialsPg(const platform::Context& ctx, const Context& sctx, const Args& args,
                                   const std::string& uuid) {
    // Built once, on the first call. It takes the 17 column values and then the uuid_id again for
    // the outer read. A new row comes from the first half of the union, an existing one from the
    // second.
    static const std::string kStmt = platform::Sprintf(
        "WITH made AS (INSERT INTO credentials (%s) VALUES (%s) ON CONFLICT (uuid_id) DO NOTHING "
        "RETURNING id) SELECT id FROM made UNION ALL SELECT id FROM credentials WHERE uuid_id=?;",
        kCredentialsColumns, Placeholders(17));
    // Only tells whether a row came back. The id goes no further, because this path has no
    // external ID to attach.
    RowID id = 0;
    auto made = session_->TransactStatement(
        ctx, &sctx.Tracing, "insert_credentials_transaction", kStmt,
        [&](platform::sql::Row& row) { return row.Scan(id); }, args);
    if (made) return {};
    // No row at all is the one outcome that leads to the fallback; any other error is final.
    if (!platform::Is(made.error(), platform::sql::ErrNoRows))
      return Failf("insert credentials: %w", made.error());
    // Runs as a separate query after the statement, and so can see a row that was committed while
    // the insert was waiting.
    auto found = session_->QueryRow(
        ctx, &sctx.Tracing, "SELECT id FROM credentials WHERE uuid_id=$1",
        [&](platform::sql::Row& row) { return row.Scan(id); }, uuid);
    if (!found) return Failf("insert credentials, fallback for LastInsertId: %w", found.error());
    return {};
  }

  struct storedKeys {
    // A list and not a single value, so that LoadCipherKeys can tell a missing default from
    // several.
    std::vector<std::string> defaults;        // the "default_enc_key" settings, as stored
    std::map<std::string, std::string> keys;  // trimmed key ID to sealed key
  };

  static Result<void> scanRowsAsStringList(platform::sql::Rows& rows, std::vector<std::string>& out) {
    while (rows.Next()) {
      std::string value;
      if (auto r = rows.Scan(value); !r) return Failf("scan record as string: %v", r.error());
      out.push_back(std::move(value));
    }
    if (auto r = rows.Err(); !r) return Failf("scan record as string: %v", r.error());
    return {};
  }

  static Result<void> scanRowsAsStringMap(platform::sql::Rows& rows,
                                          std::map<std::string, std::string>& out) {
    while (rows.Next()) {
      std::string key, value;
      if (auto r = rows.Scan(key, value); !r) return Failf("scan record as strings pair: %v", r.error());
      // Trimmed so that the key ID can be compared with the one computed from the decrypted key.
      // Two rows whose IDs differ only in surrounding blanks would fall together, with the later
      // one kept.
      out[Trimmed(key)] = std::move(value);
    }
    if (auto r = rows.Err(); !r) return Failf("scan record as strings pair: %v", r.error());
    return {};
  }

  Result<storedKeys> loadCipherKeys(const platform::Context& ctx, const monitoring::TracingContext* tracing) {
    storedKeys out;
    auto r = session_->Query(
        ctx, tracing, "SELECT value FROM settings WHERE id=?;",
        [&](platform::sql::Rows& rows) { return scanRowsAsStringList(rows, out.defaults); },
        kDefaultKeySetting);
    if (!r) return Failf("query default encryption key id: %v", r.error());
    r = session_->Query(ctx, tracing, "SELECT id, value FROM encryption_keys;",
                        [&](platform::sql::Rows& rows) { return scanRowsAsStringMap(rows, out.keys); });
    if (!r) return Failf("query encryption keys: %v", r.error());
    return out;
  }

  // Writes key IDs and no key material, not even in sealed form. The logger may be null, in which
  // case nothing is written.
  void logEncKeyMapAndDefaultEncKeyList(const storedKeys& stored) const {
    if (!logger_) return;
    if (stored.keys.empty()) logger_->Info("No keys");
    for (const auto& [id, sealed] : stored.keys) logger_->Info(platform::Sprintf("Key ID: %s", id));
    if (stored.defaults.empty()) {
      logger_->Info("No default key ID");
    } else {
      logger_->Info(platform::Sprintf("Default key ID: %s", stored.defaults.front()));
    }
  }

  Result<void> initCipherKeyStore(const platform::Context& ctx, const monitoring::TracingContext* tracing,
                                  const sevrane::aesgcm::AES256Key& masterKey) {
    // The key is made and sealed before the transaction starts, so a failure in either step leaves
    // the tables as they were. The plain key is not stored; only the sealed form and the ID go on.
    const auto key = PLATFORM_TRY(sevrane::aesgcm::AES256GenerateNewKey());
    const std::string sealed = PLATFORM_TRY(sevrane::aesgcm::AES256GCMEncrypt(masterKey, key.Data));
    return session_->Transact(ctx, tracing, "init_cipher_keystore_transaction", [&](SQLTransaction& tx) {
      return initCipherKeyStoreTransact(ctx, tx, key.ID, sealed);
    });
  }

  static Result<void> initCipherKeyStoreTransact(const platform::Context& ctx, SQLTransaction& tx,
                                                 const std::string& id, const std::string& sealed) {
    // Clearing both tables first leaves exactly one default and one key afterwards, which is the
    // state LoadCipherKeys demands. The four statements belong in one transaction, since a default
    // without its key would make the next load fail.
    if (auto r = tx.Exec(ctx, "DELETE FROM settings WHERE id=?;", kDefaultKeySetting); !r)
      return Failf("delete default encryption key: %v", r.error());
    if (auto r = tx.Exec(ctx, "DELETE FROM encryption_keys;"); !r)
      return Failf("delete encryption keys: %v", r.error());
    if (auto r = tx.Exec(ctx, "INSERT INTO settings (id, value) VALUES (?, ?);", kDefaultKeySetting, id); !r)
      return Failf("insert default encryption key id: %v", r.error());
    if (auto r = tx.Exec(ctx, "INSERT INTO encryption_keys (id, value) VALUES (?, ?);", id, sealed); !r)
      return Failf("insert encryption key: %v", r.error());
    return {};
  }

  // Three gives "?, ?, ?", and zero gives an empty string.
  static std::string Placeholders(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
  }

  static std::string_view OrderColumn(std::string_view orderable) {
    // The public "id" is the uuid_id column and not the numeric row id, and it is also the order
    // when none is named.
    if (orderable.empty() || orderable == "id") return "uuid_id";
    for (std::string_view known : {"description", "created_at", "updated_at"}) {
      // Returns the literal and not the argument, so the view stays valid after the caller's
      // string is gone. An unlisted name such as "ttl" gives an empty view, which ListCredentials
      // rejects.
      if (orderable == known) return known;
    }
    return {};
  }

  static std::string_view Operator(dto::ConditionOperation op) {
    switch (op) {
      case dto::ConditionOperation::kLess:
        return "<";
      case dto::ConditionOperation::kGreater:
        return ">";
      // Everything that is not less or greater is compared for equality.
      default:
        return "=";
    }
  }

  // Strings and numbers are bound with their own types, so the database compares a time column
  // with a number and not with text. An external ID is bound in its text form; std::get would
  // throw for any other alternative.
  static Arg ValueArg(const dto::ConditionValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return Arg(*s);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return Arg(*n);
    return Arg(std::get<dto::ExternalID>(v).ToString());
  }

  // Used for error messages only, unlike ValueArg, whose result is bound to a query.
  static std::string OffsetText(const dto::ConditionValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    return std::get<dto::ExternalID>(v).ToString();
  }

  static Result<void> ScanCredentialsRows(const dto::Factory& factory, platform::sql::Rows& rows,
                                          std::vector<dto::CredentialsMetadata>& out) {
    while (rows.Next()) {
      dto::CredentialsMetadata meta = factory.NewCredentialsMetadata();
      auto calc = std::make_shared<dto::CredentialsCalculatedMetadata>();
      auto upd = std::make_shared<dto::CredentialsUpdatableMetadata>();
      std::int64_t createdAt = 0, updatedAt = 0, willExpireAt = 0;
      bool autogen = false;
      // The 16 targets follow the column list of ListCredentials, which differs from that of the
      // single read: the scope fields come right after the version, the TTL follows the identity,
      // and the tag is read last.
      auto scanned =
          rows.Scan(calc->ID, calc->TenantID, calc->SessionID, calc->OriginID, calc->Version, upd->Scope.Type,
                    upd->Scope.SubType, upd->Scope.Value, upd->Description, upd->Identity, calc->TTL,
                    createdAt, updatedAt, willExpireAt, autogen, upd->Tag);
      if (!scanned) return Failf("scan credentials rows: %w", scanned.error());
      // The same finishing step as in the single read, so both trim IDs and derive SessionBound
      // alike. It has to run before the metadata is moved into the result.
      FinishCalculated(*calc, createdAt, updatedAt, willExpireAt, autogen);
      meta.Calculated = std::move(calc);
      meta.Updatable = std::move(upd);
      out.push_back(std::move(meta));
    }
    auto err = rows.Err();
    if (!err) return Failf("scan credentials: %w", err.error());
    return {};
  }

  // The three statements share one transaction and are each given the same argument. The message
  // is a format string and must contain one place for the error.
  Result<void> RunBulkDelete(const platform::Context& ctx, const Context& sctx, std::string_view name,
                             const BulkDelete& stmts, const Arg& arg, std::string_view message) {
    return session_->Transact(ctx, &sctx.Tracing, name, [&](SQLTransaction& tx) -> Result<void> {
      (void)tx.Exec(ctx, stmts.externalIDs, arg);
      (void)tx.Exec(ctx, stmts.hashes, arg);
      auto r = tx.Exec(ctx, stmts.credentials, arg);
      if (!r) return Failf(message, r.error());
      // Success whether or not rows were deleted: a clean-up that finds nothing expired has done
      // its work.
      return {};
    });
  }

  const KindRow& kind_;
  const std::string driverName_;
  const std::shared_ptr<sqlcontext::SQLSession> session_;
  const std::shared_ptr<skelmar::Skelmar> logger_;
};

}  // namespace

// The class is local to this source, so callers get their instance here and see it through the
// Storage interface alone. The logger may be null; the session is used without a check and must be
// set.
std::shared_ptr<Storage> New(platform::sql::Kind kind, std::string driverName,
                             std::shared_ptr<sqlcontext::SQLSession> session,
                             std::shared_ptr<skelmar::Skelmar> logger) {
  return std::make_shared<SQLStorageImpl>(kind, std::move(driverName), std::move(session), std::move(logger));
}

}  // namespace keshlin::storage::sql::sqlstorage
