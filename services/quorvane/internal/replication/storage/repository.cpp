/*
 * Stores and reads replication rules through SQL, with built queries for reading and soft deletion
 * and handwritten statements for the upsert, whose syntax differs by database. NewRepository picks
 * the row of the kind table that fits the storage, and the repository keeps it for its lifetime.
 * Reads share one path: a method builds its query, Read runs it and turns rows into rules, and
 * DecodePolicies unpacks the policies column. The queries must therefore select the same six
 * columns in the same order as Read scans them. Each statement runs through the requester for the
 * caller's transaction.
 */
#include "quorvane/internal/replication/storage/repository.h"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/record.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/kind.h"
#include "platform/sql/query.h"
#include "platform/uuid.h"

namespace quorvane::replication::storage {

const platform::Error ErrNotImplemented = platform::Error::New("not implemented");

namespace {

namespace q = platform::sql::query;
using platform::Fail;
using platform::Result;
using quorvane::storage::ErrRecordAlreadyExists;
using quorvane::storage::ErrRecordsNotFound;

// The values go in as $1..$6: new identifier, object, type code, domain, policies, registration. The SELECT
// keeps its WHERE so that SQLite reads ON CONFLICT as the upsert clause and not as part of a join.
constexpr const char* kUpsertPostgres =
    "INSERT INTO replication_rules (external_id, object_id, object_type, object_fqdn, policies, "
    "ds_registration_id) "
    "SELECT CAST($1 AS VARCHAR), CAST($2 AS VARCHAR), CAST($3 AS domain_object_type), CAST($4 AS VARCHAR), "
    "CAST($5 AS jsonb), ds.id FROM ds_registrations AS ds WHERE ds.external_id = $6 AND ds.deleted_at IS "
    "NULL "
    "ON CONFLICT (object_id, object_fqdn) DO UPDATE SET object_type = excluded.object_type, "
    "policies = excluded.policies, ds_registration_id = excluded.ds_registration_id, deleted_at = NULL "
    "RETURNING external_id";
// Plain placeholders take their values in textual order, which is the order of $1..$6 above, so
// Upsert can pass one argument list to either statement. The conflict branch leaves external_id
// alone, so RETURNING yields the existing rule's identifier and not the one offered.
constexpr const char* kUpsertSQLite =
    "INSERT INTO replication_rules (external_id, object_id, object_type, object_fqdn, policies, "
    "ds_registration_id) "
    "SELECT ?, ?, ?, ?, ?, ds.id FROM ds_registrations AS ds WHERE ds.external_id = ? AND ds.deleted_at IS "
    "NULL "
    "ON CONFLICT (object_id, object_fqdn) DO UPDATE SET object_type = excluded.object_type, "
    "policies = excluded.policies, ds_registration_id = excluded.ds_registration_id, deleted_at = NULL "
    "RETURNING external_id";

// The stored items of each writer: PostgreSQL keeps the full item shape, SQLite the role alone.
std::string EncodePolicies(const model::Policies& p, bool full_items) {
  // Starts as an explicit array because a default JSON value is null: a rule without policies is
  // stored as {"items":[]}. The ordered type keeps keys as written, so the role "r1" gives
  // {"items":[{"role_id":"r1"}]} in the short shape.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : p.Items) {
    if (full_items) {
      items.push_back({{"id", ""}, {"role_id", item.RoleID}, {"issuer_id", ""}, {"tenant_id", ""}});
    } else {
      items.push_back({{"role_id", item.RoleID}});
    }
  }
  return platform::DumpJson(nlohmann::ordered_json{{"items", items}});
}

// The upsert statement of each kind and whether it stores the policies' full items; no statement: the upsert
// fails with ErrNotImplemented.
struct KindRow {
  platform::sql::Kind kind;
  const char* upsert;
  bool full_items;
};

// Must have static storage, since each repository keeps a reference to its row and not a copy. A
// null statement affects the upsert alone; reading and soft deletion do not consult the row.
constexpr KindRow kKinds[] = {
    {platform::sql::Kind::kPostgres, kUpsertPostgres, true},
    {platform::sql::Kind::kSQLite, kUpsertSQLite, false},
    {platform::sql::Kind::kMySQL, nullptr, false},
    {platform::sql::Kind::kMsSQL, nullptr, false},
};

class SQLRepository final : public Repository {
 public:
  SQLRepository(std::shared_ptr<quorvane::storage::Storage> s, const KindRow& row)
      : s_(std::move(s)), row_(row) {}

  // Reads the rule table without joining the registrations, so a rule is found by its identifier
  // whatever the state of its registration.
  Result<model::Rule> Rule(const platform::Context& ctx, Tx* tx, std::string_view id) override {
    auto stmt = PLATFORM_TRY(
        s_->Builder()
            .From("replication_rules")
            .Select({"external_id", "object_id", "object_type", "object_fqdn", "policies", "deleted_at"})
            .Where(q::Eq("external_id", std::string(id)))
            .ToSQL());
    auto rules = PLATFORM_TRY(Read(ctx, tx, stmt));
    // Read answers an empty list when nothing matches; only this lookup of a single rule turns
    // that into an error.
    if (rules.empty()) return Fail(ErrRecordsNotFound);
    return std::move(rules.front());
  }

  Result<std::vector<model::Rule>> Rules(const platform::Context& ctx, Tx* tx,
                                         const model::RulesRequest& req) override {
    // The registration is part of the join condition and is applied even when empty, so a request
    // without one finds nothing. SearchRules instead treats an empty registration as no
    // restriction.
    auto query = Joined(
        q::And({q::Eq("ds.external_id", req.RegistrationID), q::ColEq("rr.ds_registration_id", "ds.id")}));
    if (!req.WithSoftDeleted) query.Where(q::IsNull("rr.deleted_at"));
    return Read(ctx, tx, PLATFORM_TRY(query.ToSQL()));
  }

  Result<std::vector<model::Rule>> SearchRules(const platform::Context& ctx, Tx* tx,
                                               const model::SearchRulesRequest& req) override {
    // Each filter that is set narrows the result further. Objects u1 and u2 with u2 soft-deleted
    // give only the rules of u1, unless deleted ones are asked for.
    auto query = Joined(q::ColEq("rr.ds_registration_id", "ds.id"));
    if (!req.RegistrationID.empty()) query.Where(q::Eq("ds.external_id", req.RegistrationID));
    if (req.ObjectsWithType != model::DomainObjectType::kUnspecified) {
      query.Where(q::Eq("rr.object_type", std::string(model::Code(req.ObjectsWithType))));
    }
    if (!req.WithSoftDeleted) query.Where(q::IsNull("rr.deleted_at"));
    // An empty list means any object and adds no condition. A caller for whom it means "no
    // objects" has to stop before calling, as the service's MatchRules does.
    if (!req.ObjectIDs.empty()) {
      std::vector<platform::sql::Arg> ids(req.ObjectIDs.begin(), req.ObjectIDs.end());
      query.Where(q::In("rr.object_id", std::move(ids)));
    }
    return Read(ctx, tx, PLATFORM_TRY(query.ToSQL()));
  }

  Result<void> SoftDeleteRule(const platform::Context& ctx, Tx* tx, std::string_view id) override {
    // The condition on deleted_at keeps the first deletion time when a rule is deleted again. The
    // number of rows changed is not looked at, so an unknown identifier also ends in success.
    auto stmt = PLATFORM_TRY(s_->Builder()
                                 .Update("replication_rules")
                                 .Set("deleted_at", std::chrono::system_clock::now())
                                 .Where(q::Eq("external_id", std::string(id)), q::IsNull("deleted_at"))
                                 .ToSQL());
    PLATFORM_TRY(s_->Requester(tx).ExecContext(ctx, stmt.Text, stmt.Args));
    return {};
  }

  Result<std::string> UpsertRule(const platform::Context& ctx, Tx* tx,
                                 const model::UpsertRuleRequest& req) override {
    // Checked before anything is sent, because Upsert hands the text straight to the database.
    if (row_.upsert == nullptr) return Fail(ErrNotImplemented);
    return Upsert(ctx, tx, row_.upsert, row_.full_items, req);
  }

 private:
  // One statement with its dialect's placeholders; the result maps to the storage layer's kinds.
  Result<std::string> Upsert(const platform::Context& ctx, Tx* tx, const char* text, bool full_items,
                             const model::UpsertRuleRequest& req) {
    const std::string policies = EncodePolicies(req.Policies, full_items);
    // A fresh identifier is made for every call but kept only if the row is new. On a conflict the
    // stored one comes back through RETURNING, so callers must use the answer.
    const std::string id = platform::NewUUID();
    const std::string type(model::Code(req.ObjectType));
    // The arguments must stay in the order of the placeholders in both statements. A failure of
    // the query itself is seen only at Scan below.
    auto row = s_->Requester(tx).QueryRowxContext(ctx, text, id, req.ObjectID, type, req.ObjectFQDN, policies,
                                                  req.RegistrationID);
    std::string stored;
    auto scanned = row.Scan(stored);
    if (!scanned) {
      // A clash on object and domain is absorbed by ON CONFLICT, so a violation that arrives here
      // comes from some other unique constraint.
      if (platform::sql::drivers::IsUniqueViolation(scanned.error())) return Fail(ErrRecordAlreadyExists);
      // No row means that the inner SELECT found no live registration with the given identifier,
      // so nothing was inserted or updated.
      if (platform::Is(scanned.error(), platform::sql::ErrNoRows)) return Fail(ErrRecordsNotFound);
      return Fail(scanned.error());
    }
    return stored;
  }

 private:
  // Callers write their conditions against the aliases rr and ds set here. The join is what lets
  // them filter by the registration's external identifier, as a rule stores only its internal one.
  q::SelectQuery Joined(q::Expr on) const {
    return s_->Builder()
        .From(q::Table("replication_rules").As("rr"))
        .Select({"rr.external_id", "rr.object_id", "rr.object_type", "rr.object_fqdn", "rr.policies",
                 "rr.deleted_at"})
        .Join(q::Table("ds_registrations").As("ds"), std::move(on));
  }

  // Every row, or the first failure alone.
  Result<std::vector<model::Rule>> Read(const platform::Context& ctx, Tx* tx,
                                        const platform::sql::query::Statement& stmt) {
    auto rows = PLATFORM_TRY(s_->Requester(tx).QueryContext(ctx, stmt.Text, stmt.Args));
    std::vector<model::Rule> out;
    while (rows.Next()) {
      model::Rule r;
      std::string type, policies;
      // Optional because deleted_at is NULL for a live rule.
      std::optional<platform::Time> deleted;
      if (auto s = rows.Scan(r.ID, r.ObjectID, type, r.ObjectFQDN, policies, deleted); !s) {
        (void)rows.Close();
        return Fail(s.error());
      }
      // One unreadable policies document fails the whole read, so a list is never answered with a
      // rule silently left out.
      auto decoded = DecodePolicies(policies);
      if (!decoded) {
        (void)rows.Close();
        return Fail(decoded.error());
      }
      r.ObjectType = model::DomainObjectTypeFromCode(type);
      r.Policies = std::move(*decoded);
      // NULL becomes the zero time, and IsActive is derived from that: a NULL row is active, a row
      // with a deletion time is not.
      r.DeletedAt = deleted.value_or(platform::Time{});
      r.IsActive = r.DeletedAt == platform::Time{};
      out.push_back(std::move(r));
    }
    // Next also returns false when the iteration breaks off, so without this check a truncated
    // list would pass for a complete one.
    PLATFORM_TRY(rows.Err());
    PLATFORM_TRY(rows.Close());
    return out;
  }

  std::shared_ptr<quorvane::storage::Storage> s_;
  const KindRow& row_;
};

}  // namespace

// Strict about syntax, lenient about shape: text that is not JSON is an error, while a document
// without an items array gives no policies. {"items":[{"role_id":"x","tenant_id":"t"},{"id":"i"}]}
// gives two policies, with the roles "x" and "".
Result<model::Policies> DecodePolicies(std::string_view json) {
  const nlohmann::json doc = PLATFORM_TRY(platform::ParseJsonText(json));
  model::Policies out;
  if (!doc.is_object()) return out;
  const auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return out;
  for (const auto& item : *items) {
    model::Policy p;
    if (item.is_object()) {
      // The type is tested first because get<std::string> throws on a number or null. Such an item
      // still adds a policy with an empty role, so the number of items is kept.
      if (auto role = item.find("role_id"); role != item.end() && role->is_string())
        p.RoleID = role->get<std::string>();
    }
    out.Items.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<Repository> NewRepository(std::shared_ptr<quorvane::storage::Storage> storage) {
  // The row is looked up before storage is moved into the repository; afterwards the pointer would
  // be empty. It is dereferenced here, so it must not be null.
  const auto& row = platform::sql::RowOfKind(kKinds, storage->Kind());
  return std::make_shared<SQLRepository>(std::move(storage), row);
}

}  // namespace quorvane::replication::storage
