/*
 * Turns list parameters into the specification a storage query runs on, and the ends of the
 * returned page into cursors for the next request. Parsing looks for a cursor first, then reads
 * limit and order, and a cursor's token replaces whatever those gave. Formatting goes the other
 * way: the same scope and filters, plus the offset of the first and last item, are packed into
 * tokens that the parser accepts again. Both lists share the template helpers and differ in their
 * table of orderables and their offset functions. Each offset parser must therefore stay the
 * inverse of its formatter.
 */
#include "keshlin/internal/dto/query.h"

#include <cctype>
#include <charconv>
#include <chrono>

#include "platform/format.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::dto {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up can be where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accepts a leading minus but no plus sign or spaces. The end check refuses trailing text such as
// "10x", which from_chars alone would read as 10; what names the value in the error.
platform::Result<std::int64_t> ParseInt(std::string_view what, std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) return platform::Failf("invalid %s %q: out of range", what, text);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return platform::Failf("invalid %s %q: not a decimal integer", what, text);
  }
  return v;
}

// Any fraction of a second is cut off towards zero, which gives the whole number that
// ParseCredentialsPageOffset reads back.
std::int64_t UnixSeconds(platform::Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The last line relies on ExternalID being the one alternative left; a new type in ConditionValue
// needs its own branch here, or std::get throws.
std::string ValueText(const ConditionValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return std::get<ExternalID>(v).ToString();
}

// The cursor of a query: "after" wins over "before"; of several values the last counts, all must parse.
struct TakenCursor {
  PageToken Token;
  // Token.Offset converted to the type its orderable is compared by.
  ConditionValue Offset;
  bool Before = false;
};

template <class ParseOffset>
platform::Result<std::optional<TakenCursor>> TakeCursor(const QueryValues& query,
                                                        const Orderables& orderables,
                                                        ParseOffset&& parse_offset) {
  std::optional<TakenCursor> taken;
  // This key order is what makes "after" win, since each parsed value overwrites taken. With
  // before=A and after=B,C the result is C, yet a malformed A or B still fails the request.
  for (const char* key : {"before", "after"}) {
    const auto it = query.find(key);
    if (it == query.end()) continue;
    for (const std::string& value : it->second) {
      PageToken token = PLATFORM_TRY(ParsePageToken(value, orderables, kMaxPageLimit));
      // Has to run before the token is moved from on the next line.
      ConditionValue offset = PLATFORM_TRY(parse_offset(token.Orderable, token.Offset));
      taken = TakenCursor{std::move(token), std::move(offset), std::string_view(key) == "before"};
    }
  }
  return taken;
}

// Copies the token's order and limit unchecked, so the token must have passed ParsePageToken, as
// those from TakeCursor have.
void ApplyCursor(const TakenCursor& cursor, QueryScope& scope) {
  scope.Orderable = cursor.Token.Orderable;
  scope.OrderMode = cursor.Token.OrderMode;
  scope.Limit = cursor.Token.Limit;
  scope.OffsetBefore = cursor.Before;
  scope.OffsetAfter = !cursor.Before;
  // Before: towards the start of the order; after: towards its end.
  const bool less = cursor.Before != cursor.Token.OrderMode;
  // Example: "after" on a descending list gives less = (false != true) = true, as later items have
  // smaller values. "before" on the same list gives true != true = false, so kGreater.
  scope.OffsetCondition =
      Condition{less ? ConditionOperation::kLess : ConditionOperation::kGreater, cursor.Offset};
}

// "limit" and "order" of a query without a cursor.
platform::Result<void> ParseLimitAndOrder(const QueryValues& query, const Orderables& orderables, bool cursor,
                                          QueryScope& scope) {
  // The limit is parsed even when a cursor overrides it, so limit=abc fails either way; "order" is
  // not read at all beside a cursor.
  if (const auto it = query.find("limit"); it != query.end()) {
    for (const std::string& value : it->second) {
      const std::int64_t limit = PLATFORM_TRY(ParseInt("limit", value));
      // The range is tested on the 64-bit value before the cast, so 4294967301 cannot wrap to 5.
      // It becomes 0, which the end of the function turns into 100. The last value counts: limit=5
      // followed by limit=500 gives 100.
      if (!cursor) scope.Limit = limit < 1 || limit > kMaxPageLimit ? 0 : static_cast<int>(limit);
    }
  }
  if (const auto it = query.find("order"); it != query.end() && !cursor) {
    for (const std::string& value : it->second) {
      std::tie(scope.OrderMode, scope.Orderable) =
          PLATFORM_TRY(ParseOrderModeAndOrderable(orderables, value));
    }
  }
  // Also covers a query without a limit. With a cursor the 100 is provisional, until ApplyCursor
  // puts in the token's limit.
  if (scope.Limit < 1 || scope.Limit > kMaxPageLimit) scope.Limit = kMaxPageLimit;
  return {};
}

// The three steps of both lists: no cursors for an empty page or for a first page that is also the last.
template <class Item, class Offset>
platform::Result<Cursors> FormatPageTokens(const QueryScope& scope, const std::vector<Item>& page,
                                           const std::optional<OrderConditions>& conditions,
                                           Offset&& offset) {
  if (page.empty()) return Cursors{};
  const bool first_page = !scope.OffsetBefore && !scope.OffsetAfter;
  // With a limit of 100, a first page of 40 items gets no cursors, but one of exactly 100 gets
  // both because more may follow. A non-empty page reached through a cursor gets both even when it
  // is short.
  if (first_page && page.size() < static_cast<std::size_t>(scope.Limit)) return Cursors{};
  Cursors out;
  out.Before =
      PLATFORM_TRY(FormatPageToken(conditions, scope.Orderable, scope.OrderMode,
                                   PLATFORM_TRY(offset(scope.Orderable, page.front())), scope.Limit));
  out.After = PLATFORM_TRY(FormatPageToken(conditions, scope.Orderable, scope.OrderMode,
                                           PLATFORM_TRY(offset(scope.Orderable, page.back())), scope.Limit));
  return out;
}

}  // namespace

// Names must be lower case: query keys are lowered before the lookup, while names inside tokens
// are looked up as they stand.
const Filterables& CredentialsFilterables() {
  static const Filterables table{{"scope_type", FilterableKind::kText},
                                 {"scope_subtype", FilterableKind::kText},
                                 {"scope_value", FilterableKind::kText}};
  return table;
}

// The empty name is the orderable of a query without "order" and must stay, or the cursors made
// for such a query would be refused when they come back. A new name also needs a branch in both
// credentials offset functions.
const Orderables& CredentialsOrderables() {
  static const Orderables table{"", "id", "description", "created_at", "updated_at"};
  return table;
}

const Orderables& ExternalIDsOrderables() {
  static const Orderables table{"", "id"};
  return table;
}

platform::Result<std::string> PageToken::encode() const {
  platform::record::Value json = platform::record::Value::object();
  json["cnd"] = Conditions ? platform::ToJson(*Conditions) : platform::record::Value();
  json["ord"] = Orderable;
  json["mod"] = OrderMode;
  json["off"] = Offset;
  json["lim"] = Limit;
  return sevrane::cryptox::Base64Encode(platform::DumpJson(json));
}

// Checks only the encoding and the JSON form; limits and names are left to ParsePageToken.
platform::Result<PageToken> PageToken::decode(std::string_view text) {
  const std::string json = PLATFORM_TRY(sevrane::cryptox::Base64Decode(text));
  return platform::ParseJson<PageToken>(json);
}

// In "desc(id)" open is 4 and close is 7, so the parts are the first 4 characters and the 7 - 4 -
// 1 = 2 from position 5. A plain "id" gives an empty mode.
platform::Result<std::pair<std::string, std::string>> ParseOrderArg(std::string_view arg) {
  const std::size_t open = arg.find('('), close = arg.find(')');
  if (open == std::string_view::npos && close == std::string_view::npos)
    return std::pair{std::string(), std::string(arg)};
  if (open == std::string_view::npos) return platform::Failf("no opening bracket in '%v'", arg);
  if (close == std::string_view::npos) return platform::Failf("no closing bracket in '%v'", arg);
  // Without this check the unsigned length below would wrap around, and substr would take
  // everything up to the end of the text.
  if (close < open) return platform::Failf("closing bracket before the opening one in '%v'", arg);
  return std::pair{std::string(arg.substr(0, open)), std::string(arg.substr(open + 1, close - open - 1))};
}

// "DESC(Created_At)" gives {true, "created_at"}; a missing mode means ascending. Errors quote the
// text as the client wrote it.
platform::Result<std::pair<bool, std::string>> ParseOrderModeAndOrderable(const Orderables& orderables,
                                                                          std::string_view arg) {
  const auto [mode, orderable] = PLATFORM_TRY(ParseOrderArg(arg));
  const std::string lower_mode = Lower(mode);
  if (!lower_mode.empty() && lower_mode != "asc" && lower_mode != "desc") {
    return platform::Failf("invalid order mode: %s", mode);
  }
  std::string lower = Lower(orderable);
  if (!orderables.contains(lower)) return platform::Failf("invalid orderable: %s", orderable);
  return std::pair{lower_mode == "desc", std::move(lower)};
}

// The token comes back from the client, so its limit and orderable are checked again. Its
// conditions and offset are not: the callers pass those to ParseCredentialsOrderConditions and the
// offset parsers.
platform::Result<PageToken> ParsePageToken(std::string_view text, const Orderables& orderables,
                                           int max_limit) {
  auto token = PageToken::decode(text);
  if (!token) return platform::Failf("failed to parse page token string: %v", token.error());
  if (token->Limit <= 0 || token->Limit > max_limit)
    return platform::Failf("invalid page token limit: %d", token->Limit);
  if (!orderables.contains(token->Orderable))
    return platform::Failf("invalid page token order: %s", token->Orderable);
  return std::move(*token);
}

platform::Result<std::string> FormatPageToken(std::optional<OrderConditions> conditions,
                                              std::string orderable, bool mode, std::string offset,
                                              int limit) {
  const PageToken token{std::move(conditions), std::move(orderable), mode, std::move(offset), limit};
  auto text = token.encode();
  if (!text) return platform::Failf("failed to format page token string: %v", text.error());
  return std::move(*text);
}

platform::Result<std::map<std::string, Condition>> ParseCredentialsOrderConditions(
    const OrderConditions& conditions, const Filterables& filterables) {
  std::map<std::string, Condition> out;
  for (const auto& [name, condition] : conditions) {
    if (!filterables.contains(name)) return platform::Failf("invalid order condition filterable: %s", name);
    // Keeps the cast below within the enumerators kEqual (1) to kGreater (3).
    if (condition.Operation < 1 || condition.Operation > 3) {
      return platform::Failf("invalid order condition operation: %d", condition.Operation);
    }
    out[name] = Condition{static_cast<ConditionOperation>(condition.Operation), condition.RValue};
  }
  return out;
}

// Inverse of ParseCredentialsOrderConditions for text values; other kinds are written as text too
// and would come back as text.
OrderConditions FormatCredentialsOrderConditions(const std::map<std::string, Condition>& conditions) {
  OrderConditions out;
  for (const auto& [name, condition] : conditions) {
    out[name] = OrderCondition{static_cast<int>(condition.Operation), ValueText(condition.RValue)};
  }
  return out;
}

platform::Result<std::optional<ConditionValue>> ParseFilterable(const Filterables& filterables,
                                                                std::string_view name,
                                                                std::string_view text) {
  const auto it = filterables.find(name);
  // An unknown name is no error, which lets the caller ignore parameters that are not filters.
  if (it == filterables.end()) return std::optional<ConditionValue>();
  if (it->second != FilterableKind::kText) {
    return platform::Failf("filterable kind not supported: %d", static_cast<int>(it->second));
  }
  return std::optional<ConditionValue>(std::string(text));
}

// Times become integers so that they compare as numbers; as text, "9" would sort after "10".
platform::Result<ConditionValue> ParseCredentialsPageOffset(std::string_view orderable,
                                                            std::string_view offset) {
  if (orderable.empty() || orderable == "id" || orderable == "description")
    return ConditionValue(std::string(offset));
  if (orderable == "created_at" || orderable == "updated_at") {
    return ConditionValue(PLATFORM_TRY(ParseInt("page offset", offset)));
  }
  return platform::Failf("invalid page offset orderable: %s", orderable);
}

platform::Result<std::string> FormatCredentialsPageOffset(std::string_view orderable,
                                                          const CredentialsMetadata& item) {
  // An item without calculated metadata is read as one with default values instead of failing the
  // whole page.
  const CredentialsCalculatedMetadata calc =
      item.Calculated ? *item.Calculated : CredentialsCalculatedMetadata{};
  if (orderable.empty() || orderable == "id") return calc.ID;
  if (orderable == "description") return item.Updatable ? item.Updatable->Description : std::string();
  if (orderable == "created_at") return std::to_string(UnixSeconds(calc.CreatedAt));
  if (orderable == "updated_at") return std::to_string(UnixSeconds(calc.UpdatedAt));
  return platform::Failf("invalid page offset orderable: %s", orderable);
}

platform::Result<ConditionValue> ParseExternalIDsPageOffset(std::string_view orderable,
                                                            std::string_view offset) {
  // Parsing the identifier here makes a malformed offset fail the request before the query reaches
  // the storage.
  if (orderable.empty() || orderable == "id") return ConditionValue(PLATFORM_TRY(ParseExternalID(offset)));
  return platform::Failf("invalid page offset orderable: %s", orderable);
}

platform::Result<std::string> FormatExternalIDsPageOffset(std::string_view orderable, std::string_view item) {
  if (orderable.empty() || orderable == "id") return std::string(item);
  return platform::Failf("invalid page offset orderable: %s", orderable);
}

platform::Result<CredentialsQuerySpec> ParseCredentialsQuerySpec(const QueryValues& query) {
  CredentialsQuerySpec listing;
  // Comes first because the next step has to know whether a cursor takes over limit and order.
  const auto cursor = PLATFORM_TRY(TakeCursor(query, CredentialsOrderables(), ParseCredentialsPageOffset));
  PLATFORM_TRY(ParseLimitAndOrder(query, CredentialsOrderables(), cursor.has_value(), listing.Scope));
  if (cursor) {
    ApplyCursor(*cursor, listing.Scope);
    // The filters come from the token alone, so every page of a listing keeps those of its first
    // request, and filter parameters sent beside a cursor are skipped by the early return.
    listing.Pattern.Conditions = PLATFORM_TRY(ParseCredentialsOrderConditions(
        cursor->Token.Conditions.value_or(OrderConditions{}), CredentialsFilterables()));
    return listing;
  }
  for (const auto& [key, values] : query) {
    // These keys are compared with their case, so "Limit" gets past this line and is then ignored
    // as no filterable.
    if (key == "limit" || key == "order" || key == "after" || key == "before") continue;
    const std::string name = Lower(key);
    for (const std::string& value : values) {
      auto filter = PLATFORM_TRY(ParseFilterable(CredentialsFilterables(), name, value));
      // Repeated filters are not combined: scope_type=a followed by scope_type=b keeps only b.
      if (filter)
        listing.Pattern.Conditions[name] = Condition{ConditionOperation::kEqual, std::move(*filter)};
    }
  }
  return listing;
}

platform::Result<Cursors> FormatCredentialsPageTokens(const CredentialsQuerySpec& listing,
                                                      const std::vector<CredentialsMetadata>& page) {
  // The conditions are passed even when there are no filters, as an empty map and not as an absent
  // one.
  return FormatPageTokens(listing.Scope, page, FormatCredentialsOrderConditions(listing.Pattern.Conditions),
                          FormatCredentialsPageOffset);
}

// This list has no filters, so parameters other than the cursors, "limit" and "order" are ignored
// without an error.
platform::Result<ExternalIDsQuerySpec> ParseExternalIDsQuerySpec(const QueryValues& query) {
  ExternalIDsQuerySpec listing;
  const auto cursor = PLATFORM_TRY(TakeCursor(query, ExternalIDsOrderables(), ParseExternalIDsPageOffset));
  PLATFORM_TRY(ParseLimitAndOrder(query, ExternalIDsOrderables(), cursor.has_value(), listing.Scope));
  if (cursor) ApplyCursor(*cursor, listing.Scope);
  return listing;
}

platform::Result<Cursors> FormatExternalIDsPageTokens(const ExternalIDsQuerySpec& listing,
                                                      const std::vector<std::string>& page) {
  // The absent conditions make "cnd" null in these tokens.
  return FormatPageTokens(listing.Scope, page, std::nullopt,
                          [](std::string_view orderable, const std::string& item) {
                            return FormatExternalIDsPageOffset(orderable, item);
                          });
}

}  // namespace keshlin::dto
