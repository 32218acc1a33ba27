// The SQL storage's statements for SQL Server, sent to a session that records them (no server here).
#include "keshlin/internal/storage/sql/sqlstorage.h"

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sql/driver.h"
#include "platform/sql/drivers/errors.h"

namespace keshlin::storage::sql::sqlstorage {
namespace {

using platform::Result;
using platform::sql::Arg;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Calls the Storage made for SQL Server and compares the statements it sends, their arguments and
// the names of its transactions with fixed texts. RecordingSession acts as both the session and
// the transaction: a storage method enters through Transact or a direct call, and each statement
// ends up in one list in the order sent. A test sets the queued answers and the row error before
// the call, because they decide which branch the storage takes, and reads the recorded lists after
// it.
const platform::Context kCtx = platform::Context::Background();

// Arguments are kept as text, so numbers and strings can be compared in one list.
struct Sent {
  std::string stmt;
  std::vector<std::string> args;
};

// Records every statement; Exec answers from a queue (one affected row when it is empty), QueryRow fails with
// rowError.
class RecordingSession final : public sqlcontext::SQLSession, public sqlcontext::SQLTransaction {
 public:
  std::vector<Sent> sent;
  std::deque<Result<platform::sql::ExecResult>> answers;
  // The default stands for a query without a match, which the storage reports as ErrItemNotFound;
  // a test sets another error to imitate a failing connection.
  platform::Error rowError = platform::sql::ErrNoRows;
  // Filled by Transact and TransactStatement alike. Clearing the sent statements does not clear
  // these names.
  std::vector<std::string> transactions;

  Result<void> Close() override { return {}; }
  Result<platform::sql::ExecResult> Exec(const platform::Context&, const sqlcontext::TracingContext*,
                                         std::string_view stmt, std::span<const Arg> args) override {
    // The session overloads pass on to the transaction overloads, so a statement is recorded once
    // whichever way it comes.
    return Exec(kCtx, stmt, args);
  }
  Result<void> Query(const platform::Context&, const sqlcontext::TracingContext*, std::string_view stmt,
                     const sqlcontext::ScanRowsFunc& scan, std::span<const Arg> args) override {
    return Query(kCtx, stmt, scan, args);
  }
  Result<void> QueryRow(const platform::Context&, const sqlcontext::TracingContext*, std::string_view stmt,
                        const sqlcontext::ScanRowFunc& scan, std::span<const Arg> args) override {
    return QueryRow(kCtx, stmt, scan, args);
  }
  Result<void> Transact(const platform::Context&, const sqlcontext::TracingContext*, std::string_view name,
                        const sqlcontext::TransactFunc& body) override {
    // The body gets this same object as its transaction, and its result is returned unchanged.
    // Nothing is undone on failure, so the statements of a failed transaction can still be
    // inspected.
    transactions.emplace_back(name);
    return body(*this);
  }
  Result<void> TransactStatement(const platform::Context&, const sqlcontext::TracingContext*,
                                 std::string_view name, std::string_view stmt,
                                 const sqlcontext::ScanRowFunc& scan, std::span<const Arg> args) override {
    transactions.emplace_back(name);
    return QueryRow(kCtx, stmt, scan, args);
  }

  Result<platform::sql::ExecResult> Exec(const platform::Context&, std::string_view stmt,
                                         std::span<const Arg> args) override {
    Record(stmt, args);
    // The default answer has no generated identity and one affected row. The missing identity
    // sends an insert to its fallback query, and the count of 1 keeps updates and deletes from
    // reporting a missing item.
    if (answers.empty()) return platform::sql::ExecResult(platform::sql::driver::ExecResult{std::nullopt, 1});
    // The answer is copied first because pop_front destroys the element that front refers to.
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  Result<void> Query(const platform::Context&, std::string_view stmt, const sqlcontext::ScanRowsFunc&,
                     std::span<const Arg> args) override {
    Record(stmt, args);
    // The scan function is not called, so a listing succeeds with an empty result.
    return {};
  }
  Result<void> QueryRow(const platform::Context&, std::string_view stmt, const sqlcontext::ScanRowFunc& scan,
                        std::span<const Arg> args) override {
    Record(stmt, args);
    // The error travels inside the row, and the storage's own scan function meets it there, as it
    // would with a real query that fails.
    platform::sql::Row row(rowError);
    return scan(row);
  }

 private:
  void Record(std::string_view stmt, std::span<const Arg> args) {
    Sent s{std::string(stmt), {}};
    for (const auto& a : args) {
      // Strings are taken as they are, because FormatValue would put quotes around them; other
      // values go through it, so the number 41 is stored as "41".
      const auto* text = std::get_if<std::string>(&a.value());
      s.args.push_back(text ? *text : platform::sql::FormatValue(a.value()));
    }
    sent.push_back(std::move(s));
  }
};

class MsSQLStatements : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so the session has to stand before
  // the store that is built from it.
  std::shared_ptr<RecordingSession> session_ = std::make_shared<RecordingSession>();
  std::shared_ptr<Storage> store_ = New(platform::sql::Kind::kMsSQL, "mssql", session_, nullptr);
  Context sctx_{dto::NewFactory("v3"), {}};

  // Builds new metadata with the same fixed ID on each call, so a test can call it again to get
  // the expected ID.
  static dto::CredentialsMetadata Meta() {
    dto::CredentialsMetadata m;
    m.Calculated = std::make_shared<dto::CredentialsCalculatedMetadata>();
    m.Calculated->ID = "00000000-0000-4000-8000-000000000001";
    m.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
    return m;
  }
};

TEST_F(MsSQLStatements, InsertReadsTheRowIDBackWhenNoIdentityWasGenerated) {
  // The answer queue is empty, so the insert yields no identity, and this error then hits the
  // query that reads the id back.
  session_->rowError = platform::Error::New("no connection");
  auto r = store_->InsertCredentials(kCtx, sctx_, Meta(), std::nullopt, "sealed", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "insert credentials, fallback for LastInsertId: no connection");
  ASSERT_EQ(session_->sent.size(), 2u);
  EXPECT_EQ(
      session_->sent[0].stmt,
      "INSERT INTO credentials (uuid_id, tenant_id, session_id, origin_uuid_id, scope_type, scope_subtype, "
      "scope_value, description, [identity], ttl, created_at, updated_at, will_expire_at, secret_autogen, "
      "secret, tag, origin_id) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT "
      "EXISTS(SELECT 1 FROM credentials WHERE uuid_id=?);");
  // There are 17 column values and one more for the NOT EXISTS check, which makes 18; the last, at
  // index 17, is the object's ID again.
  EXPECT_EQ(session_->sent[0].args.size(), 18u);
  EXPECT_EQ(session_->sent[0].args[17], Meta().Calculated->ID);
  EXPECT_EQ(session_->sent[1].stmt, "SELECT id FROM credentials WHERE uuid_id=?");
  EXPECT_THAT(session_->transactions, ElementsAre("insert_credentials_transaction"));
}

TEST_F(MsSQLStatements, ErrorNumber2627OfTheExternalIDIsAConflict) {
  // The first answer carries identity 41, so the id is not queried and the second statement is
  // already the external ID's insert, which gets the error queued next.
  session_->answers.push_back(platform::sql::ExecResult(platform::sql::driver::ExecResult{41, 1}));
  session_->answers.push_back(platform::Fail(platform::Error::Make<platform::sql::drivers::MsSQLError>(
      2627, 1, 14, "Violation of PRIMARY KEY constraint 'external_ids_pk'")));
  auto r = store_->InsertCredentials(kCtx, sctx_, Meta(), dto::ExternalID{"x", "s"}, "sealed", 7);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(ErrItemsConflict)) << r.error().Message();
  ASSERT_EQ(session_->sent.size(), 2u);
  // The origin id is the 17th column and so has index 16.
  EXPECT_EQ(session_->sent[0].args[16], "7");
  EXPECT_EQ(
      session_->sent[1].stmt,
      "INSERT INTO external_ids (credentials_id, scope, id) SELECT ?, ?, ? WHERE NOT EXISTS(SELECT 1 FROM "
      "external_ids WHERE credentials_id = ? AND scope = ? AND id = ?);");
  // The three values are bound twice, once for the new row and once for the NOT EXISTS check.
  // ExternalID holds the id first, but the statement names the scope first, hence "s" before "x".
  EXPECT_THAT(session_->sent[1].args, ElementsAre("41", "s", "x", "41", "s", "x"));

  // Error 547 is a broken foreign key and not a duplicate, so it must not turn into a conflict but
  // keep the general message prefix. The earlier answers are used up, so this one meets the next
  // insert.
  session_->answers.push_back(platform::Fail(
      platform::Error::Make<platform::sql::drivers::MsSQLError>(547, 0, 16, "FOREIGN KEY constraint")));
  auto other = store_->InsertExternalID(kCtx, sctx_, 9, {"x", "s"});
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().Message(), ::testing::StartsWith("insert external IDs: "));
}

TEST_F(MsSQLStatements, ListingsUseTopAndTheBracketedIdentity) {
  dto::CredentialsQuerySpec listing;
  listing.Scope.Limit = 20;
  listing.Pattern.Conditions["scope_type"] = {dto::ConditionOperation::kEqual, std::string("generic")};
  // SQL Server has no LIMIT, so the limit of 20 becomes TOP 20, and IDENTITY is a reserved word
  // there, hence the brackets. Three tenants give three placeholders.
  ASSERT_TRUE(store_->ListCredentials(kCtx, sctx_, {"t1", "t2", "t3"}, listing, std::nullopt));
  EXPECT_EQ(session_->sent.back().stmt,
            "SELECT TOP 20 c.uuid_id, c.tenant_id, c.session_id, c.origin_uuid_id, c.version, c.scope_type, "
            "c.scope_subtype, c.scope_value, c.description, c.[identity], c.ttl, c.created_at, c.updated_at, "
            "c.will_expire_at, c.secret_autogen, c.tag FROM credentials c WHERE c.tenant_id IN (?,?,?) AND "
            "c.scope_type = ? AND c.tag != ? ORDER BY c.uuid_id ASC;");
  // The last argument is not part of the request: the storage adds it to leave out rows tagged
  // internal.
  EXPECT_THAT(session_->sent.back().args, ElementsAre("t1", "t2", "t3", "generic", "internal"));

  dto::ExternalIDsQuerySpec ext;
  ext.Scope.Limit = 10;
  // The page continues after scope S and id X in the order of scope, then id. With that offset (S,
  // Y) and (T, A) qualify, while (S, X) itself does not.
  ext.Scope.OffsetCondition = dto::Condition{dto::ConditionOperation::kGreater, dto::ExternalID{"X", "S"}};
  ASSERT_TRUE(store_->ListExternalIDs(kCtx, sctx_, 5, ext));
  EXPECT_EQ(
      session_->sent.back().stmt,
      "SELECT TOP 10 id, scope FROM external_ids WHERE credentials_id = ? AND scope >= ? AND ((scope = ? AND "
      "id > ?) OR scope > ?) ORDER BY scope ASC, id ASC;");
  // The offset's scope is bound three times and its id once, so the order of the arguments has to
  // follow the placeholders exactly.
  EXPECT_THAT(session_->sent.back().args, ElementsAre("5", "S", "S", "X", "S"));

  // The offset has to be an ExternalID; a text with both parts in it is refused and not parsed.
  ext.Scope.OffsetCondition->RValue = std::string("X@S");
  const std::size_t before = session_->sent.size();
  auto bad = store_->ListExternalIDs(kCtx, sctx_, 5, ext);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid spec.Scope.OffsetCondition.RValue: X@S");
  // The unchanged count shows that the value is checked before a statement is sent.
  EXPECT_EQ(session_->sent.size(), before);
}

TEST_F(MsSQLStatements, ReadsUpdatesAndBulkDeletions) {
  auto got = store_->GetCredentialsWithOptions(kCtx, sctx_, {"id-1", nullptr}, {.FillUpdatableMeta = true},
                                               std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(ErrItemNotFound));
  EXPECT_THAT(session_->sent.back().stmt, HasSubstr("c.description, c.[identity] FROM credentials c WHERE"));
  // Without a hash and a KEK the hash row stays untouched, so the last statement is the update of
  // credentials.
  ASSERT_TRUE(store_->UpdateCredentialsIdentityAndSecretAndHashAndKEK(kCtx, sctx_, 3, "i", "s", std::nullopt,
                                                                      "", platform::Time{}));
  EXPECT_EQ(session_->sent.back().stmt,
            "UPDATE credentials SET [identity] = ?, secret = ?, updated_at = ? WHERE id = ?;");

  session_->sent.clear();
  ASSERT_TRUE(store_->DeleteTenantCredentials(kCtx, sctx_, "t"));
  // The time is bound as whole seconds since the epoch, so 99 seconds arrive as "99".
  ASSERT_TRUE(store_->DeleteExpiredCredentials(kCtx, sctx_, platform::Time{} + std::chrono::seconds(99)));
  std::vector<std::string> stmts;
  for (const auto& s : session_->sent) stmts.push_back(s.stmt);
  // The rows that refer to credentials go first, because their joins need the credentials rows to
  // find them. An expiry of 0 means none is set; without the "<> 0" condition such rows would
  // match, as 0 is not later than 99.
  EXPECT_THAT(
      stmts, ElementsAre(
                 "DELETE e FROM external_ids e INNER JOIN credentials c ON c.id=e.credentials_id WHERE "
                 "c.tenant_id = ?;",
                 "DELETE hk FROM hashes_and_keks hk INNER JOIN credentials c ON c.id=hk.credentials_id WHERE "
                 "c.tenant_id = ?;",
                 "DELETE FROM credentials WHERE tenant_id = ?;",
                 "DELETE e FROM external_ids e INNER JOIN credentials c ON c.id=e.credentials_id WHERE "
                 "c.will_expire_at <> "
                 "0 AND c.will_expire_at <= ?;",
                 "DELETE hk FROM hashes_and_keks hk INNER JOIN credentials c ON c.id=hk.credentials_id WHERE "
                 "c.will_expire_at <> 0 AND c.will_expire_at <= ?;",
                 "DELETE FROM credentials WHERE will_expire_at <> 0 AND will_expire_at <= ?;"));
  EXPECT_EQ(session_->sent.back().args, std::vector<std::string>{"99"});
  // The update's name comes first because the names were not cleared with the statements. The read
  // before it left no name, so it ran outside a transaction.
  EXPECT_THAT(session_->transactions,
              ElementsAre("update_credentials_identity_and_secret_and_hash_and_kek_transaction",
                          "delete_tenant_credentials_transaction", "delete_expired_credentials_transaction"));
}

}  // namespace
}  // namespace keshlin::storage::sql::sqlstorage
