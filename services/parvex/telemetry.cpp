/*
 * Creates the instruments and switches that the layer shares, and derives span names and
 * attributes from a call's method, query and arguments. An attributeManager hands out one
 * parvexAttributes per generate call, which builds its metric, trace and log attributes on first
 * request and caches them. These go through build and rest on the same prepared query, lower-cased
 * and with single spaces; metrics and traces also pass it through the placeholder sanitizer. The
 * caches are plain members without a lock.
 */
#include <re2/re2.h>

#include <locale.h>

#include <cwctype>

#include "parvex/detail/telemetry.h"
#include "platform/format.h"
#include "platform/text.h"

namespace parvex {

namespace tel = platform::telemetry;

// Both providers must be set, since they are used without a check; newConfig supplies them when no
// option does. The first instrument that cannot be created ends the function with its error.
platform::Result<std::shared_ptr<const observability>> newObservability(const config& c) {
  auto o = std::make_shared<observability>();
  o->meter = c.meterProvider->GetMeter(kInstrumentationName, kInstrumentationVersion);
  o->operationCall = PLATFORM_TRY(o->meter->NewInt64Counter(
      "parvex.operation.call", {.description = "Call count of database client operations"}));
  o->operationDuration = PLATFORM_TRY(o->meter->NewFloat64Histogram(
      "db.client.operation.duration", {.description = "Duration of database client operations",
                                       .unit = "s",
                                       .explicit_bucket_boundaries = c.operationDurationBucketBoundaries}));
  o->connectionCount = PLATFORM_TRY(o->meter->NewInt64ObservableGauge(
      "db.client.connection.count",
      {.description = "The number of connections that are currently in state described by the state attribute"}));
  o->connectionMax = PLATFORM_TRY(o->meter->NewInt64ObservableGauge(
      "db.client.connection.max", {.description = "The maximum number of open connections allowed"}));
  o->connectionWaitCount = PLATFORM_TRY(o->meter->NewInt64ObservableGauge(
      "db.client.connection.pending_requests",
      {.description = "The number of current pending requests for an open connection"}));
  o->connectionWaitTime = PLATFORM_TRY(o->meter->NewInt64ObservableGauge(
      "db.client.connection.wait_time",
      {.description = "The time it took to obtain an open connection from the pool", .unit = "s"}));
  o->tracer = c.tracerProvider->GetTracer(kInstrumentationName, kInstrumentationVersion);
  // A no-op provider is recognised by its type, so passing one explicitly switches tracing or
  // metering off just as leaving the option out does.
  o->tracing = std::dynamic_pointer_cast<tel::NoopTracerProvider>(c.tracerProvider) == nullptr;
  o->metering = std::dynamic_pointer_cast<tel::NoopMeterProvider>(c.meterProvider) == nullptr;
  o->skelmar = c.skelmar;
  o->logQueries = c.logQueries;
  o->logResults = c.logResults;
  o->logArgumentValues = c.logArgumentValues;
  o->enableTraceSanitization = c.enableTraceSanitization;
  o->enableMetricSanitization = c.enableMetricSanitization;
  o->enableLogSanitization = c.enableLogSanitization;
  o->blacklist = c.blacklist;
  return std::shared_ptr<const observability>(std::move(o));
}

// Skips leading punctuation and blanks and takes the first word, dots included: "  (SELECT 1)"
// gives "select" and "dbo.Proc 5" gives "dbo.proc". A text that begins with a digit, or has no
// word, gives "unknown".
std::string extractOperationName(std::string_view text) {
  static const RE2 pattern(R"((?i)^[^a-zA-Z0-9_]*([a-zA-Z_][a-zA-Z0-9_.]*))");
  if (text.empty()) return "unknown";
  re2::StringPiece word;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &word)) return "unknown";
  return platform::text::ToLower(std::string_view(word.data(), word.size()));
}

// Joins operation and target: "SELECT 1" on database app gives "select app", and without a
// database "select h:5432". A host without a port is not used as target. The kind's name serves
// only when both parts are missing, and without a dsn the result may be empty.
std::string newSpanName(const dsnInfo* dsn, std::string_view text) {
  std::string op = extractOperationName(text);
  if (dsn == nullptr) return op == "unknown" ? std::string() : op;
  if (op == "unknown") op.clear();
  std::string target;
  if (!dsn->database.empty()) {
    target = dsn->database;
  } else if (!dsn->host.empty() && !dsn->port.empty()) {
    target = dsn->host + ":" + dsn->port;
  }
  if (!op.empty() && !target.empty()) return op + " " + target;
  if (!op.empty()) return op;
  if (!target.empty()) return target;
  return dsn->dbName;
}

// Drops blank strings, empty lists, unset values and numeric zeros, but keeps false. A numeric
// attribute for which 0 is meaningful would be lost here.
std::vector<tel::KeyValue> removeEmptyAttributes(std::vector<tel::KeyValue> attrs) {
  std::erase_if(attrs, [](const tel::KeyValue& kv) {
    return std::visit(
        [](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return true;
          } else if constexpr (std::is_same_v<T, bool>) {
            return false;
          } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
            return v == 0;  // a NaN stays
          } else if constexpr (std::is_same_v<T, std::string>) {
            return v.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
          } else {
            return v.empty();
          }
        },
        kv.value);
  });
  return attrs;
}

// The order matters: the blacklist sanitizer matches $1 to the first element, and log keys of
// unnamed arguments are counted from this list.
std::vector<Argument> ArgsView::materialize() const {
  std::vector<Argument> out = owned;
  for (const auto& a : named) out.push_back({true, a});
  for (const auto& v : plain) out.push_back({false, {"", 0, v}});
  return out;
}

// The stored procedure is copied out of the context, so the result does not depend on the
// context's lifetime. It does keep a pointer to this manager, which must outlive it.
parvexAttributes attributeManager::generate(const platform::Context& ctx, std::string_view method,
                                            std::string_view query, ArgsView args) const {
  std::optional<StoredProcedure> sp;
  if (const StoredProcedure* p = ctx.Value(kStoredProcedureKey)) sp = *p;
  return parvexAttributes(this, method, query, std::move(args), std::move(sp));
}

parvexAttributes::parvexAttributes(const attributeManager* manager, std::string_view method, std::string_view query,
                                   ArgsView args, std::optional<StoredProcedure> sp)
    : manager_(manager), method_(method), storedProcedure_(std::move(sp)), original_(query), args_(std::move(args)) {}

namespace {

// Unicode simple lower-case mapping through the C.UTF-8 character classes (the "C" locale maps ASCII only).
char32_t ToLowerRune(char32_t r) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // ASCII is folded by hand, for example 'A' (65) to 'a' (97). Without the locale, other
  // characters stay unchanged.
  if (r < 0x80 || utf8 == static_cast<locale_t>(nullptr)) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), utf8));
}

}  // namespace

// Works once and then returns the cached text: "SELECT  *\n FROM T" becomes "select * from t".
// Folding applies inside quoted literals too.
const std::string& parvexAttributes::prepareQuery() {
  if (prepared_) return query_;
  std::string out;
  out.reserve(original_.size());
  bool space = false;
  for (std::size_t i = 0; i < original_.size();) {
    std::size_t len = 1;
    const char32_t r = platform::text::DecodeRune(original_, i, len);
    if (r == ' ' || r == '\t' || r == '\n' || r == '\r') {
      if (!space) out += ' ';
      space = true;
    } else if (r == platform::text::kRuneError && len == 1) {
      // Length 1 marks a broken byte. A genuine U+FFFD in the query takes three bytes and goes
      // through the branch below.
      out += original_[i];  // not UTF-8: kept as it is
      space = false;
    } else {
      platform::text::AppendRune(out, ToLowerRune(r));
      space = false;
    }
    i += len;
  }
  // Trimming also removes form feeds and vertical tabs at the ends; inside the text they are not
  // treated as spaces.
  const std::size_t b = out.find_first_not_of(" \t\r\n\f\v");
  const std::size_t e = out.find_last_not_of(" \t\r\n\f\v");
  query_ = b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
  prepared_ = true;
  return query_;
}

// The sanitizer finds true, false and null in lower case only, so it must be given the prepared
// text rather than the original.
std::string parvexAttributes::placeholderSanitizeQuery() {
  return manager_->placeholderSanitizer->sanitize(prepareQuery(), {}).query;
}

const std::string& parvexAttributes::operation() {
  if (!operation_) operation_ = extractOperationName(original_);
  return *operation_;
}

// Every value pushed here must be a string, because logAttributes reads them with
// std::get<std::string>, which throws on another type. Unknown parts such as an empty port are
// pushed anyway and removed at the end.
std::vector<tel::KeyValue> parvexAttributes::build(const std::string& queryText) {
  std::vector<tel::KeyValue> out;
  out.push_back(tel::String("parvex.method", std::string(method_)));
  out.push_back(tel::String("db.query.text", queryText));
  if (const dsnInfo* dsn = manager_->dsn.get()) {
    out.push_back(tel::String("server.address", dsn->host));
    out.push_back(tel::String("server.port", dsn->port));
    out.push_back(tel::String("db.system.name", dsn->dbName));
    out.push_back(tel::String("db.namespace", dsn->database));
  }
  if (operation() != "unknown") out.push_back(tel::String("db.operation.name", operation()));
  if (storedProcedure_) out.push_back(tel::String("db.stored_procedure.name", storedProcedure_->Name));
  return removeEmptyAttributes(std::move(out));
}

const std::vector<tel::KeyValue>& parvexAttributes::metricAttributes() {
  if (!metric_) metric_ = build(placeholderSanitizeQuery());
  return *metric_;
}

const std::vector<tel::KeyValue>& parvexAttributes::traceAttributes() {
  // Reuses the metric attributes when they exist, which spares a second run of the sanitizer; both
  // are built from the same text.
  if (!trace_) trace_ = metric_ ? *metric_ : build(placeholderSanitizeQuery());
  return *trace_;
}

skelmar::Value LogValue(const platform::sql::Value& v) {
  return std::visit(
      [](const auto& x) -> skelmar::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return skelmar::Value("<nil>");
        } else if constexpr (std::is_same_v<T, platform::sql::Bytes>) {
          return skelmar::Value("{{binary}}");
        } else {
          return skelmar::Value(x);
        }
      },
      v);
}

// The query text here is the prepared one; only metrics and traces use the placeholder sanitizer's
// result.
const std::vector<skelmar::Attr>& parvexAttributes::logAttributes() {
  if (log_) return *log_;
  const std::string& prepared = prepareQuery();
  // Values are only ever shown when asked for, and then through the masking sanitizer.
  std::vector<Argument> args = args_.materialize();
  if (manager_->logArgumentValues && manager_->processQueryForLog) {
    // The prepared text is needed because the sanitizer's pattern knows "in", "like" and "not" in
    // lower case only. The sanitizer's returned query is ignored.
    args = manager_->blacklistSanitizer->sanitize(prepared, args).args;
  }
  std::vector<skelmar::Attr> out;
  for (const auto& kv : build(prepared)) out.push_back({kv.key, skelmar::Value(std::get<std::string>(kv.value))});
  if (!args.empty()) {
    std::vector<skelmar::Attr> params;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Argument& a = args[i];
      // The key is the argument's name, else its ordinal if not zero, else its 1-based place in
      // the list, so an unnamed third argument without an ordinal is logged as "3".
      std::string key;
      if (a.named && !a.value.Name.empty()) {
        key = a.value.Name;
      } else if (a.named && a.value.Ordinal != 0) {
        key = std::to_string(a.value.Ordinal);
      } else {
        key = std::to_string(i + 1);
      }
      // With values switched off, the entry shows only the name of the value's type.
      params.push_back({std::move(key), manager_->logArgumentValues
                                            ? LogValue(a.value.Value)
                                            : skelmar::Value(std::string(platform::sql::KindName(a.value.Value)))});
    }
    out.push_back({"db.query.parameters", skelmar::Value::OfGroup(std::move(params))});
  }
  log_ = std::move(out);
  return *log_;
}

}  // namespace parvex
