// List queries of the credentials store: query parameters to the query specification the storage runs, and
// the page's first and last item to the "before" and "after" cursors of the answer.
//
// A cursor (PageToken) is standard base64 of {"cnd", "ord", "mod", "off", "lim"}: the query's filters, order,
// limit and the offset value of one item. A request with a cursor takes its order, filters, limit and offset
// from the token, whatever else it carries; "after" wins over "before". Only names from the fixed tables
// below reach the storage.
//
//   auto listing = PLATFORM_TRY(dto::ParseCredentialsQuerySpec(query));
//   ... the storage returns page ...
//   dto::Cursors cursors = PLATFORM_TRY(dto::FormatCredentialsPageTokens(listing, page));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "keshlin/internal/dto/credentials.h"
#include "platform/error.h"
#include "platform/record.h"

namespace keshlin::dto {

enum class ConditionOperation : int { kEqual = 1, kLess = 2, kGreater = 3 };

// A text, Unix seconds (the time orderables) or an external identifier (external-identifier offsets).
using ConditionValue = std::variant<std::string, std::int64_t, ExternalID>;

struct Condition {
  ConditionOperation Operation = ConditionOperation::kEqual;
  ConditionValue RValue;
  bool operator==(const Condition&) const = default;
};

struct CredentialsQueryPattern {
  std::map<std::string, Condition> Conditions;  // by filterable name
};

// Order, offset and page size; the same for both lists.
struct QueryScope {
  std::string Orderable;                     // empty: by internal identifier
  bool OrderMode = false;                    // true: descending
  std::optional<Condition> OffsetCondition;  // set only when a cursor was given
  bool OffsetBefore = false;
  bool OffsetAfter = false;
  int Limit = 0;  // 1 to 100 after parsing
};
using CredentialsQueryScope = QueryScope;
using ExternalIDsQueryScope = QueryScope;

struct CredentialsQuerySpec {
  CredentialsQueryPattern Pattern;
  CredentialsQueryScope Scope;
};

struct ExternalIDsQuerySpec {
  ExternalIDsQueryScope Scope;
};

// A condition inside a token.
struct OrderCondition {
  int Operation = 0;
  std::string RValue;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("op", &OrderCondition::Operation),
                            platform::Field("rv", &OrderCondition::RValue));
  }
  bool operator==(const OrderCondition&) const = default;
};
using OrderConditions = std::map<std::string, OrderCondition>;

struct PageToken {
  std::optional<OrderConditions> Conditions;  // null in external-identifier tokens
  std::string Orderable;
  bool OrderMode = false;
  std::string Offset;
  int Limit = 0;
  static constexpr auto Fields() {
    return platform::Fields(
        platform::Field("cnd", &PageToken::Conditions), platform::Field("ord", &PageToken::Orderable),
        platform::Field("mod", &PageToken::OrderMode), platform::Field("off", &PageToken::Offset),
        platform::Field("lim", &PageToken::Limit));
  }

  // Standard base64 of the JSON, keys in the order "cnd", "ord", "mod", "off", "lim".
  platform::Result<std::string> encode() const;
  static platform::Result<PageToken> decode(std::string_view text);
};

struct Cursors {
  std::string Before;
  std::string After;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("before", &Cursors::Before).OmitEmpty(),
                            platform::Field("after", &Cursors::After).OmitEmpty());
  }
  bool operator==(const Cursors&) const = default;
};

// Query parameters: each key with its values in the order they came.
using QueryValues = std::map<std::string, std::vector<std::string>>;

enum class FilterableKind { kText };
using Filterables = std::map<std::string, FilterableKind, std::less<>>;
using Orderables = std::set<std::string, std::less<>>;

// The fixed tables, built once.
const Filterables& CredentialsFilterables();  // "scope_type", "scope_subtype", "scope_value"
const Orderables& CredentialsOrderables();    // "", "id", "description", "created_at", "updated_at"
const Orderables& ExternalIDsOrderables();    // "", "id"

inline constexpr int kMaxPageLimit = 100;

platform::Result<CredentialsQuerySpec> ParseCredentialsQuerySpec(const QueryValues& query);
platform::Result<Cursors> FormatCredentialsPageTokens(const CredentialsQuerySpec& listing,
                                                      const std::vector<CredentialsMetadata>& page);
platform::Result<ExternalIDsQuerySpec> ParseExternalIDsQuerySpec(const QueryValues& query);
// page: the identifiers' text forms.
platform::Result<Cursors> FormatExternalIDsPageTokens(const ExternalIDsQuerySpec& listing,
                                                      const std::vector<std::string>& page);

// (mode, orderable) of "mode(orderable)" or "orderable".
platform::Result<std::pair<std::string, std::string>> ParseOrderArg(std::string_view arg);
// (descending, lower-cased orderable).
platform::Result<std::pair<bool, std::string>> ParseOrderModeAndOrderable(const Orderables& orderables,
                                                                          std::string_view arg);
platform::Result<PageToken> ParsePageToken(std::string_view text, const Orderables& orderables,
                                           int max_limit);
platform::Result<std::string> FormatPageToken(std::optional<OrderConditions> conditions,
                                              std::string orderable, bool mode, std::string offset,
                                              int limit);

platform::Result<std::map<std::string, Condition>> ParseCredentialsOrderConditions(
    const OrderConditions& conditions, const Filterables& filterables);
OrderConditions FormatCredentialsOrderConditions(const std::map<std::string, Condition>& conditions);
// The value of a filter, or nothing when name is not a filterable.
platform::Result<std::optional<ConditionValue>> ParseFilterable(const Filterables& filterables,
                                                                std::string_view name, std::string_view text);

platform::Result<ConditionValue> ParseCredentialsPageOffset(std::string_view orderable,
                                                            std::string_view offset);
platform::Result<std::string> FormatCredentialsPageOffset(std::string_view orderable,
                                                          const CredentialsMetadata& item);
platform::Result<ConditionValue> ParseExternalIDsPageOffset(std::string_view orderable,
                                                            std::string_view offset);
platform::Result<std::string> FormatExternalIDsPageOffset(std::string_view orderable, std::string_view item);

}  // namespace keshlin::dto
