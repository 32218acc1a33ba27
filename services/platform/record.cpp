#include "platform/record.h"

#include <cmath>
#include <sstream>

#include "platform/fold.h"
#include "platform/format.h"
#include "platform/text.h"

namespace platform {

std::string RecordError::Message() const {
  if (path_.empty()) return "record: " + cause_.Message();
  return "record: " + path_ + ": " + cause_.Message();
}

namespace record {

Error CannotRead(const Node& node, std::string_view what) {
  return Errorf("cannot read %s as %s", node.Describe(), what);
}

Result<void> FindFolded(const Node& node, std::string_view key, Node::ValueFn fn) {
  bool found = false;
  PLATFORM_TRY(node.Find(key, [&](const Node& value) {
    found = true;
    return fn(value);
  }));
  if (found) return {};
  return node.ForEachEntry([&](std::string_view entry, const Node& value) -> Result<void> {
    if (found || !text::EqualFold(entry, key)) return {};
    found = true;
    return fn(value);
  });
}

namespace detail {
namespace {

// The record error at the top of err (not further down its chain: a codec's own cause may wrap one).
const RecordError* TopRecordError(const Error& err) {
  return dynamic_cast<const RecordError*>(&err.Impl());
}

Error Prefixed(const Error& err, std::string segment) {
  if (const RecordError* inner = TopRecordError(err)) {
    const std::string& rest = inner->Path();
    if (!rest.empty()) segment += rest.front() == '[' ? rest : "." + rest;
    return Error::Make<RecordError>(std::move(segment), *inner->Unwrap());
  }
  return Error::Make<RecordError>(std::move(segment), err);
}

}  // namespace

Error AtKey(const Error& err, std::string_view key) {
  return Prefixed(err, std::string(key));
}

Error AtIndex(const Error& err, std::size_t index) {
  return Prefixed(err, Sprintf("[%d]", index));
}

Error Located(const Error& err) {
  if (TopRecordError(err) != nullptr) return err;
  return Error::Make<RecordError>(std::string(), err);
}

Result<void> ReadIntegerInto(const Node& node, std::int64_t min, std::uint64_t max, Integer& out) {
  const std::optional<Integer> v = node.Int();
  if (!v) return Fail(CannotRead(node, "an integer"));
  Integer i = *v;
  if (i.magnitude == 0) i.negative = false;
  if (i.negative ? i.magnitude > Magnitude(min) : i.magnitude > max) {
    return Failf("cannot read %s as an integer: out of range (%d to %d)", node.Describe(), min, max);
  }
  out = i;
  return {};
}

Result<void> ReadFloatInto(const Node& node, double max, double& out) {
  const std::optional<double> v = node.Float();
  if (!v) return Fail(CannotRead(node, "a number"));
  if (std::isfinite(*v) && std::fabs(*v) > max) {
    return Failf("cannot read %s as a number: out of range", node.Describe());
  }
  out = *v;
  return {};
}

Result<void> ReadEnumName(const Node& node, std::span<const std::string_view> names, std::size_t& index) {
  const std::optional<std::string_view> text = node.Text();
  std::string choices;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (text && *text == names[i]) {
      index = i;
      return {};
    }
    if (i > 0) choices += ", ";
    choices += text::Quote(names[i]);
  }
  return Failf("cannot read %s as one of %s", node.Describe(), choices);
}

}  // namespace detail

// ---- Codecs
// -------------------------------------------------------------------------------------------------

Result<void> Codec<bool>::Read(const Node& node, bool& out) {
  const std::optional<bool> v = node.Bool();
  if (!v) return Fail(CannotRead(node, "a boolean"));
  out = *v;
  return {};
}

Result<void> Codec<std::string>::Read(const Node& node, std::string& out) {
  const std::optional<std::string_view> v = node.Text();
  if (!v) return Fail(CannotRead(node, "a string"));
  out.assign(*v);
  return {};
}

Result<void> Codec<Duration>::Read(const Node& node, Duration& out) {
  // Duration text first; a number without a unit is nanoseconds (a JSON integer or a plain YAML integer).
  if (const std::optional<std::string_view> text = node.Text()) {
    if (auto d = ParseDuration(*text)) {
      out = *d;
      return {};
    }
  }
  if (!node.Int()) return Fail(CannotRead(node, "a duration"));
  Integer v;
  PLATFORM_TRY(detail::ReadIntegerInto(node, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(), v));
  out = Duration(detail::Signed(v));
  return {};
}

Value Codec<Duration>::Write(Duration value, Format format) {
  if (format == Format::kYaml) return FormatDuration(value);
  return static_cast<std::int64_t>(value.count());
}

Result<void> Codec<Time>::Read(const Node& node, Time& out) {
  if (const std::optional<std::string_view> text = node.Text()) {
    if (auto t = ParseRFC3339(*text)) {
      out = *t;
      return {};
    }
  }
  return Fail(CannotRead(node, "an RFC 3339 time"));
}

Value Codec<Time>::Write(Time value, Format) {
  return FormatRFC3339Nano(value, Zone::kUTC);
}

Result<void> Codec<nlohmann::json>::Read(const Node& node, nlohmann::json& out) {
  out = PLATFORM_TRY(node.Raw());
  return {};
}

// ---- JSON nodes
// ---------------------------------------------------------------------------------------------

Node::Kind JsonNode::GetKind() const {
  if (value_.is_object()) return Kind::kMap;
  if (value_.is_array()) return Kind::kList;
  if (value_.is_null() || value_.is_discarded()) return Kind::kNull;
  return Kind::kScalar;
}

std::optional<bool> JsonNode::Bool() const {
  if (!value_.is_boolean()) return std::nullopt;
  return value_.get<bool>();
}

std::optional<Integer> JsonNode::Int() const {
  if (value_.is_number_unsigned()) return Integer{false, value_.get<std::uint64_t>()};
  if (!value_.is_number_integer()) return std::nullopt;
  const auto v = value_.get<std::int64_t>();
  return Integer{v < 0, detail::Magnitude(v)};
}

std::optional<double> JsonNode::Float() const {
  if (!value_.is_number()) return std::nullopt;
  return value_.get<double>();
}

std::optional<std::string_view> JsonNode::Text() const {
  if (!value_.is_string()) return std::nullopt;
  return std::string_view(value_.get_ref<const std::string&>());
}

Result<nlohmann::json> JsonNode::Raw() const {
  return value_;
}

std::string JsonNode::Describe() const {
  switch (GetKind()) {
    case Kind::kMap:
      return "a map";
    case Kind::kList:
      return "a list";
    default:
      if (value_.is_string()) return text::Quote(value_.get_ref<const std::string&>());
      return value_.dump();
  }
}

Result<void> JsonNode::ForEachElement(ElementFn fn) const {
  if (!value_.is_array()) return {};
  std::size_t i = 0;
  for (const auto& element : value_) PLATFORM_TRY(fn(i++, JsonNode(element)));
  return {};
}

Result<void> JsonNode::ForEachEntry(EntryFn fn) const {
  if (!value_.is_object()) return {};
  for (const auto& [key, value] : value_.items()) PLATFORM_TRY(fn(key, JsonNode(value)));
  return {};
}

Result<void> JsonNode::Find(std::string_view key, ValueFn fn) const {
  if (!value_.is_object()) return {};
  const auto it = value_.find(key);
  if (it == value_.end()) return {};
  return fn(JsonNode(*it));
}

}  // namespace record

namespace {

Error JsonError(const nlohmann::json::exception& e) {
  // The library's text starts with its own tag, "[json.exception.parse_error.101] ".
  std::string_view what = e.what();
  if (const auto close = what.find("] "); !what.empty() && what.front() == '[' && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return Error::Make<RecordError>(std::string(), Errorf("json: %s", what));
}

}  // namespace

Result<void> CheckJsonDepth(std::string_view text, bool first_value, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '[':
      case '{':
        if (++depth > max_depth) {
          return Fail(Error::Make<RecordError>(std::string(),
                                               Errorf("json: nesting deeper than %d levels", max_depth)));
        }
        break;
      case ']':
      case '}':
        // Past the first value's end, or a close without its open: the rest is the parser's.
        if (--depth <= 0 && (first_value || depth < 0)) return {};
        break;
      case '"':
        in_string = true;
        [[fallthrough]];
      default:
        // A first value that is no array or object nests nothing.
        if (first_value && depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') return {};
        break;
    }
  }
  return {};
}

Result<nlohmann::json> ParseJsonText(std::string_view text, int max_depth) {
  PLATFORM_TRY(CheckJsonDepth(text, false, max_depth));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(JsonError(e));
  }
}

Result<nlohmann::json> ParseFirstJsonValue(std::string_view text, int max_depth) {
  PLATFORM_TRY(CheckJsonDepth(text, true, max_depth));
  // The stream reader stops after the first complete value.
  std::istringstream in{std::string(text)};
  nlohmann::json doc;
  try {
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return Fail(JsonError(e));
  }
  return doc;
}

nlohmann::json ParseJsonOrDiscarded(std::string_view text) {
  if (!CheckJsonDepth(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

std::string DumpJson(const record::Value& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string DumpJson(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform
