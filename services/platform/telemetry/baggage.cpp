/*
 * Carries key-value members with optional properties in a Context and moves them through a
 * "baggage" text header. Extract parses the header and stores the result under a context key;
 * Inject reads it back from there and serialises it. Editing a Baggage returns a changed copy, so
 * one already stored in a context stays as it was. Parsing is all or nothing: one bad member
 * rejects the whole header.
 */
#include "platform/telemetry/baggage.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/telemetry/detail/text.h"

namespace platform::telemetry {
namespace {

constexpr std::size_t kMaxMembers = 180;
constexpr std::size_t kMaxMemberBytes = 4096;
constexpr std::size_t kMaxBytes = 8192;

const ContextKey<Baggage> kBaggageKey{"telemetry-baggage"};

bool TokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The separators ',', ';' and '=' are not in this set, so a key that passes can be written
  // unescaped and split again correctly.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), TokenChar); }

bool ValidProperty(const BaggageProperty& p) { return IsToken(p.key); }

std::optional<BaggageProperty> ParseProperty(std::string_view s) {
  BaggageProperty p;
  const auto eq = s.find('=');
  // Without '=', eq is npos and substr takes the whole text as the key.
  p.key = detail::TrimSpace(s.substr(0, eq));
  // A property "k" has no value while "k=" has an empty one, and MemberString writes each back in
  // its own form. The value is kept as received, without percent-decoding.
  if (eq != std::string_view::npos) p.value = std::string(detail::TrimSpace(s.substr(eq + 1)));
  if (!IsToken(p.key)) return std::nullopt;
  return p;
}

std::optional<BaggageMember> ParseMember(std::string_view s) {
  const auto semi = s.find(';');
  // The properties are cut off first, so an '=' inside them cannot be taken for the member's own.
  std::string_view kv = s.substr(0, semi);
  const auto eq = kv.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  BaggageMember m;
  m.key = detail::TrimSpace(kv.substr(0, eq));
  // Trimming comes before decoding, so blanks around the value are dropped but an encoded "%20" at
  // its edge survives.
  auto value = detail::PercentDecode(detail::TrimSpace(kv.substr(eq + 1)));
  if (!IsToken(m.key) || !value) return std::nullopt;
  m.value = std::move(*value);
  if (semi != std::string_view::npos) {
    for (std::string_view prop : detail::SplitList(s.substr(semi + 1), ';')) {
      auto p = ParseProperty(prop);
      if (!p) return std::nullopt;
      m.properties.push_back(std::move(*p));
    }
  }
  return m;
}

std::string MemberString(const BaggageMember& m) {
  std::string out = m.key + "=" + detail::PercentEncode(m.value);
  for (const auto& p : m.properties) {
    out += ";" + p.key;
    if (p.value) out += "=" + *p.value;
  }
  return out;
}

}  // namespace

Result<Baggage> Baggage::Parse(std::string_view header) {
  // The size is tested before any splitting, which bounds the work done on a long header.
  if (header.size() > kMaxBytes) return Failf("telemetry: baggage header over %d bytes", kMaxBytes);
  Baggage b;
  for (std::string_view item : detail::SplitList(header, ',')) {
    if (item.size() > kMaxMemberBytes) return Failf("telemetry: baggage member over %d bytes", kMaxMemberBytes);
    auto m = ParseMember(item);
    if (!m) return Failf("telemetry: invalid baggage member %q", item);
    // The last of several equal keys wins and takes the later position: "a=1,b=2,a=3" leaves b=2,
    // then a=3.
    std::erase_if(b.members_, [&](const BaggageMember& e) { return e.key == m->key; });
    b.members_.push_back(std::move(*m));
    // Counted after duplicates are removed, so 180 distinct keys pass and the 181st fails.
    if (b.members_.size() > kMaxMembers) return Failf("telemetry: baggage has more than %d members", kMaxMembers);
  }
  return b;
}

std::string Baggage::String() const {
  std::string out;
  for (const auto& m : members_) {
    if (!out.empty()) out.push_back(',');
    out += MemberString(m);
  }
  return out;
}

// The pointer refers into members_ and holds only while this Baggage lives and is not changed;
// null means no such key.
const BaggageMember* Baggage::Member(std::string_view key) const {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const BaggageMember& m) { return m.key == key; });
  return it == members_.end() ? nullptr : &*it;
}

Result<Baggage> Baggage::SetMember(BaggageMember member) const {
  if (!IsToken(member.key)) return Failf("telemetry: invalid baggage key %q", member.key);
  if (!std::all_of(member.properties.begin(), member.properties.end(), ValidProperty)) {
    return Failf("telemetry: invalid baggage property of %q", member.key);
  }
  // Removing the old entry first lets a full baggage of 180 members still replace one of them.
  Baggage out = DeleteMember(member.key);
  if (out.members_.size() >= kMaxMembers) return Failf("telemetry: baggage has more than %d members", kMaxMembers);
  out.members_.push_back(std::move(member));
  return out;
}

Baggage Baggage::DeleteMember(std::string_view key) const {
  Baggage out = *this;
  std::erase_if(out.members_, [&](const BaggageMember& m) { return m.key == key; });
  return out;
}

Context ContextWithBaggage(const Context& parent, Baggage baggage) {
  return WithValue(parent, kBaggageKey, std::move(baggage));
}

Baggage BaggageFromContext(const Context& ctx) {
  if (const Baggage* b = ctx.Value(kBaggageKey)) return *b;
  return {};
}

void BaggagePropagator::Inject(const Context& ctx, TextMapCarrier& carrier) const {
  const Baggage b = BaggageFromContext(ctx);
  // An empty baggage leaves the carrier untouched instead of setting an empty header.
  if (b.Len() > 0) carrier.Set("baggage", b.String());
}

Context BaggagePropagator::Extract(const Context& ctx, const TextMapCarrier& carrier) const {
  const std::string header = carrier.Get("baggage");
  if (header.empty()) return ctx;
  auto b = Baggage::Parse(header);
  // A header that does not parse is dropped without an error, and ctx keeps the baggage it may
  // already hold.
  if (!b) return ctx;
  return ContextWithBaggage(ctx, std::move(*b));
}

}  // namespace platform::telemetry
