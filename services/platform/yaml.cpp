#include "platform/yaml.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "platform/format.h"
#include "platform/text.h"

namespace platform {
namespace {

using record::Integer;
using record::Node;

bool OneOf(std::string_view s, std::initializer_list<std::string_view> forms) {
  for (std::string_view f : forms) {
    if (s == f) return true;
  }
  return false;
}

std::optional<bool> ParseBool(std::string_view s) {
  if (OneOf(s, {"true", "True", "TRUE"})) return true;
  if (OneOf(s, {"false", "False", "FALSE"})) return false;
  return std::nullopt;
}

// Decimal, 0x hexadecimal or 0o octal, with an optional sign.
std::optional<Integer> ParseInt(std::string_view s) {
  Integer v;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    v.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v.magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE][-+]?[0-9]+ )?, or .inf / .nan in their three spellings.
std::optional<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (OneOf(body, {".inf", ".Inf", ".INF"})) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (OneOf(s, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  auto digits = [&](std::size_t& i) {
    const std::size_t start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    return i - start;
  };
  std::size_t i = 0;
  std::size_t mantissa = digits(i);
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa += digits(i);
  }
  if (mantissa == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    if (digits(i) == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

// Whether a plain scalar of this text would be read as something other than a string, by this reader or by
// one that follows YAML 1.1 (yes/no, 1_000, 1:30, dates); such strings are written quoted.
bool NeedsQuotes(std::string_view s) {
  if (s.empty() || OneOf(s, {"~", "null", "Null", "NULL"}) || ParseBool(s)) return true;
  // A plain scalar loses its edge blanks and line breaks; control characters only survive as escapes.
  if (std::isspace(static_cast<unsigned char>(s.front())) || std::isspace(static_cast<unsigned char>(s.back()))) {
    return true;
  }
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  if (OneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off",
                "OFF"})) {
    return true;
  }
  if (ParseFloat(s)) return true;
  std::string_view body = s;
  if (body[0] == '-' || body[0] == '+') body.remove_prefix(1);
  if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9'))) return false;
  return body.find_first_not_of("0123456789abcdefABCDEFxXoO_.+-:") == std::string_view::npos;
}

bool IsQuoted(const YAML::Node& n) {
  return n.Tag() == "!" || n.Tag() == "tag:yaml.org,2002:str";
}

class YamlNode final : public Node {
 public:
  explicit YamlNode(const YAML::Node& node) : node_(node) {}

  Kind GetKind() const override {
    switch (node_.Type()) {
      case YAML::NodeType::Scalar:
        return Kind::kScalar;
      case YAML::NodeType::Sequence:
        return Kind::kList;
      case YAML::NodeType::Map:
        return Kind::kMap;
      default:
        return Kind::kNull;
    }
  }
  std::optional<bool> Bool() const override {
    if (!node_.IsScalar()) return std::nullopt;
    return ParseBool(node_.Scalar());
  }
  std::optional<Integer> Int() const override {
    if (!node_.IsScalar()) return std::nullopt;
    return ParseInt(node_.Scalar());
  }
  std::optional<double> Float() const override {
    if (!node_.IsScalar()) return std::nullopt;
    if (auto f = ParseFloat(node_.Scalar())) return f;
    if (auto i = ParseInt(node_.Scalar())) {
      return i->negative ? -static_cast<double>(i->magnitude) : static_cast<double>(i->magnitude);
    }
    return std::nullopt;
  }
  std::optional<std::string_view> Text() const override {
    if (!node_.IsScalar()) return std::nullopt;
    return std::string_view(node_.Scalar());
  }
  Result<nlohmann::json> Raw() const override;
  std::string Describe() const override {
    switch (GetKind()) {
      case Kind::kScalar:
        return text::Quote(node_.Scalar());
      case Kind::kList:
        return "a list";
      case Kind::kMap:
        return "a map";
      default:
        return "null";
    }
  }
  Result<void> ForEachElement(ElementFn fn) const override {
    if (!node_.IsSequence()) return {};
    std::size_t i = 0;
    for (const auto& element : node_) PLATFORM_TRY(fn(i++, YamlNode(element)));
    return {};
  }
  Result<void> ForEachEntry(EntryFn fn) const override {
    if (!node_.IsMap()) return {};
    for (const auto& entry : node_) {
      if (!entry.first.IsScalar()) return Fail(record::CannotRead(YamlNode(entry.first), "a map key"));
      PLATFORM_TRY(fn(entry.first.Scalar(), YamlNode(entry.second)));
    }
    return {};
  }
  Result<void> Find(std::string_view key, ValueFn fn) const override {
    std::optional<YAML::Node> found = FindLast(node_, key);
    if (!found) return {};
    return fn(YamlNode(*found));
  }

  static std::optional<YAML::Node> FindLast(const YAML::Node& map, std::string_view key) {
    std::optional<YAML::Node> found;
    if (!map.IsMap()) return found;
    for (const auto& entry : map) {
      if (entry.first.IsScalar() && entry.first.Scalar() == key) found.emplace(entry.second);
    }
    return found;
  }

 private:
  YAML::Node node_;
};

// Plain scalars take the type their text has in YAML's core schema; quoted ones stay strings.
Result<nlohmann::json> YamlNode::Raw() const {
  switch (GetKind()) {
    case Kind::kNull:
      return nlohmann::json();
    case Kind::kScalar: {
      const std::string& s = node_.Scalar();
      if (IsQuoted(node_)) return nlohmann::json(s);
      if (auto b = ParseBool(s)) return nlohmann::json(*b);
      if (auto i = ParseInt(s)) {
        if (!i->negative) return nlohmann::json(i->magnitude);
        if (i->magnitude <= record::detail::Magnitude(std::numeric_limits<std::int64_t>::min())) {
          return nlohmann::json(record::detail::Signed(*i));
        }
      }
      if (auto f = ParseFloat(s)) return nlohmann::json(*f);
      return nlohmann::json(s);
    }
    case Kind::kList: {
      nlohmann::json list = nlohmann::json::array();
      PLATFORM_TRY(ForEachElement([&](std::size_t, const Node& element) -> Result<void> {
        list.push_back(PLATFORM_TRY(element.Raw()));
        return {};
      }));
      return list;
    }
    case Kind::kMap: {
      nlohmann::json map = nlohmann::json::object();
      PLATFORM_TRY(ForEachEntry([&](std::string_view key, const Node& value) -> Result<void> {
        map[std::string(key)] = PLATFORM_TRY(value.Raw());
        return {};
      }));
      return map;
    }
  }
  return nlohmann::json();
}

Error SyntaxError(const YAML::Exception& e) {
  Error cause = e.mark.is_null()
                    ? Errorf("yaml: %s", e.msg)
                    : Errorf("yaml: line %d, column %d: %s", e.mark.line + 1, e.mark.column + 1, e.msg);
  return Error::Make<RecordError>(std::string(), std::move(cause));
}

// The nodes that a document's aliases may stand for together, counted as if each alias were a copy of its
// anchor's node: yaml-cpp shares an anchored node, but every walk over the tree visits it once per alias,
// so that a few lines of nested aliases would cost billions of visits. The scalar bytes they stand for are
// bounded too: a record read from the tree holds a copy of each (a few aliases of a long scalar would take
// gigabytes).
constexpr std::uint64_t kMaxAliasNodes = 10000;
constexpr std::uint64_t kMaxAliasBytes = 4 << 20;

// Refuses, while the parser still reads it, a document nested deeper than JSON may be (kMaxJsonDepth):
// yaml-cpp's parser and every walk over its nodes recurse once per level; and one whose aliases stand for
// more than kMaxAliasNodes nodes or kMaxAliasBytes scalar bytes.
class DocumentBounds final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Done({1, 0}, anchor); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An alias inside its own anchor's node makes the tree a cycle, which every walk over it would follow
    // for ever.
    if (std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.anchor == anchor; })) {
      throw YAML::ParserException(mark, "an alias inside the node of its own anchor");
    }
    const auto it = sizes_.find(anchor);
    const Size n = it == sizes_.end() ? Size{1, 0} : it->second;
    aliased_ = Add(aliased_, n);
    if (aliased_.nodes > kMaxAliasNodes) {
      throw YAML::ParserException(mark, Sprintf("aliases stand for more than %d nodes", kMaxAliasNodes));
    }
    if (aliased_.bytes > kMaxAliasBytes) {
      throw YAML::ParserException(mark, Sprintf("aliases stand for more than %d bytes", kMaxAliasBytes));
    }
    Done(n, 0);
  }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Done({1, value.size()}, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Enter(mark, anchor);
  }
  void OnSequenceEnd() override { Leave(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Enter(mark, anchor);
  }
  void OnMapEnd() override { Leave(); }

 private:
  static constexpr std::uint64_t kCap = std::uint64_t{1} << 62;
  // What a node stands for: itself and what it holds (aliases counted as copies), and its scalars' bytes.
  struct Size {
    std::uint64_t nodes = 0;
    std::uint64_t bytes = 0;
  };
  struct Open {
    Size size{1, 0};
    YAML::anchor_t anchor = 0;
  };
  static Size Add(Size a, Size b) {
    return {std::min(a.nodes + b.nodes, kCap), std::min(a.bytes + b.bytes, kCap)};
  }

  void Enter(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      throw YAML::ParserException(mark, Sprintf("nesting deeper than %d levels", kMaxJsonDepth));
    }
    open_.push_back({.anchor = anchor});
  }
  void Leave() {
    const Open done = open_.back();
    open_.pop_back();
    Done(done.size, done.anchor);
  }
  // A node is complete.
  void Done(Size n, YAML::anchor_t anchor) {
    if (anchor != 0) sizes_[anchor] = n;
    if (!open_.empty()) open_.back().size = Add(open_.back().size, n);
  }

  std::vector<Open> open_;
  std::map<YAML::anchor_t, Size> sizes_;
  Size aliased_;
};

// The first node with a tag of the document's own ("!name"), which no record reads: such a value would be
// read without its text (a key "publickey: !abc" is a tag and an empty value).
// A local tag, or a scalar that is not UTF-8: yaml-cpp decodes the escapes \N and \_ to single bytes.
std::optional<YAML::Node> FindLocalTag(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  if (tag.size() > 1 && tag.front() == '!') return node;
  if (node.IsScalar() && !text::ValidUTF8(node.Scalar())) return node;
  if (node.IsMap()) {
    for (const auto& entry : node) {
      if (auto found = FindLocalTag(entry.first)) return found;
      if (auto found = FindLocalTag(entry.second)) return found;
    }
  } else if (node.IsSequence()) {
    for (const auto& element : node) {
      if (auto found = FindLocalTag(element)) return found;
    }
  }
  return std::nullopt;
}

// ---- Writing
// ------------------------------------------------------------------------------------------------

void EmitString(YAML::Emitter& out, const std::string& s) {
  if (NeedsQuotes(s)) out << YAML::DoubleQuoted;
  out << s;
}

std::string FloatText(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  return nlohmann::json(v).dump();
}

void EmitValue(YAML::Emitter& out, const record::Value& v) {
  switch (v.type()) {
    case record::Value::value_t::boolean:
      out << v.get<bool>();
      break;
    case record::Value::value_t::number_integer:
      out << v.get<std::int64_t>();
      break;
    case record::Value::value_t::number_unsigned:
      out << v.get<std::uint64_t>();
      break;
    case record::Value::value_t::number_float:
      out << FloatText(v.get<double>());
      break;
    case record::Value::value_t::string:
      EmitString(out, v.get_ref<const std::string&>());
      break;
    case record::Value::value_t::array:
      if (v.empty()) out << YAML::Flow;  // "[]" beside its key
      out << YAML::BeginSeq;
      for (const auto& element : v) EmitValue(out, element);
      out << YAML::EndSeq;
      break;
    case record::Value::value_t::object:
      if (v.empty()) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& [key, value] : v.items()) {
        out << YAML::Key;
        EmitString(out, key);
        out << YAML::Value;
        EmitValue(out, value);
      }
      out << YAML::EndMap;
      break;
    default:
      out << YAML::Null;
      break;
  }
}

}  // namespace

// ---- Documents
// ----------------------------------------------------------------------------------------------

struct YamlDocument::Tree {
  YAML::Node root;
};

Result<YamlDocument> YamlDocument::Parse(std::string_view text) {
  // yaml-cpp takes bytes that are not UTF-8 as they come, and its writer then changes them. UTF-16 and UTF-32
  // texts (a byte order mark, or a NUL among the first two bytes) it decodes itself.
  const bool wide = text.size() >= 2 && (text[0] == '\0' || text[1] == '\0' || text.starts_with("\xFE\xFF") ||
                                         text.starts_with("\xFF\xFE"));
  if (!wide && !text::ValidUTF8(text)) {
    return Fail(Error::Make<RecordError>(std::string(), Errorf("yaml: invalid UTF-8 text")));
  }
  try {
    std::istringstream events{std::string(text)};
    DocumentBounds bound;
    YAML::Parser(events).HandleNextDocument(bound);
    auto tree = std::make_shared<Tree>();
    tree->root = YAML::Load(std::string(text));
    if (const auto tagged = FindLocalTag(tree->root)) {
      const YAML::Mark mark = tagged->Mark();
      if (tagged->IsScalar() && !text::ValidUTF8(tagged->Scalar())) {
        return Fail(Error::Make<RecordError>(
            std::string(),
            Errorf("yaml: line %d, column %d: invalid UTF-8 text", mark.line + 1, mark.column + 1)));
      }
      return Fail(Error::Make<RecordError>(
          std::string(),
          Errorf("yaml: line %d, column %d: unknown tag %q", mark.line + 1, mark.column + 1, tagged->Tag())));
    }
    return YamlDocument(std::move(tree), {});
  } catch (const YAML::Exception& e) {
    return Fail(SyntaxError(e));
  }
}

Result<YamlDocument> YamlDocument::Load(const std::filesystem::path& file) {
  auto fail = [&] { return Failf("record: read %s: %s", file.string(), std::strerror(errno)); };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return fail();
  std::string text;
  char buffer[16384];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get())) text.append(buffer, n);
  if (std::ferror(in.get())) return fail();
  auto doc = Parse(text);
  if (!doc) return Failf("%s: %w", file.string(), doc.error());
  return doc;
}

YamlDocument YamlDocument::Section(std::string_view key) const {
  std::vector<std::string> section = section_;
  section.emplace_back(key);
  return YamlDocument(tree_, std::move(section));
}

Result<void> YamlDocument::Visit(record::FunctionRef<Result<void>(const record::Node&)> fn) const {
  // Puts the first n section keys in front of err's path.
  auto at = [&](Error err, std::size_t n) {
    for (std::size_t i = n; i > 0; --i) err = record::detail::AtKey(err, section_[i - 1]);
    return record::detail::Located(err);
  };
  try {
    YAML::Node node = tree_->root;
    for (std::size_t i = 0; i < section_.size(); ++i) {
      if (!node.IsDefined() || node.IsNull()) break;
      if (!node.IsMap()) return Fail(at(record::CannotRead(YamlNode(node), "a map"), i));
      std::optional<YAML::Node> child = YamlNode::FindLast(node, section_[i]);
      if (!child) return {};
      node.reset(*child);  // rebinds; assignment would overwrite the parsed tree
    }
    if (auto r = fn(YamlNode(node)); !r) return Fail(at(r.error(), section_.size()));
    return {};
  } catch (const YAML::Exception& e) {
    return Fail(SyntaxError(e));
  }
}

std::string EmitYaml(const record::Value& value) {
  YAML::Emitter out;
  EmitValue(out, value);
  std::string text = out.c_str();
  text.push_back('\n');
  return text;
}

}  // namespace platform
