/*
 * Parses, checks, edits and prints the tracestate list. Parse and Insert apply the same key and
 * value checks and the same size limit, so the members they add are well formed and String can
 * join them without escaping. Insert and Delete work on a copy and leave the original list as it
 * was.
 */
#include "platform/telemetry/trace_state.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/telemetry/detail/text.h"

namespace platform::telemetry {
namespace {

constexpr std::size_t kMaxMembers = 32;

bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' || c == '/';
}

bool Lower(char c) { return c >= 'a' && c <= 'z'; }

bool Chars(std::string_view s) { return std::all_of(s.begin(), s.end(), KeyChar); }

// simple-key = lcalpha 0*255(lcalpha / DIGIT / "_" / "-"/ "*" / "/")
// multi-tenant-key = tenant-id "@" system-id; tenant-id up to 241 characters starting with lcalpha or
// DIGIT, system-id up to 14 starting with lcalpha.
bool ValidKey(std::string_view key) {
  // Splits at the first '@'. A second one ends up in the system part, where Chars rejects it, so
  // "a@b" passes and "a@b@c" fails.
  const auto at = key.find('@');
  if (at == std::string_view::npos) return !key.empty() && key.size() <= 256 && Lower(key[0]) && Chars(key);
  std::string_view tenant = key.substr(0, at);
  std::string_view system = key.substr(at + 1);
  return !tenant.empty() && tenant.size() <= 241 && (Lower(tenant[0]) || (tenant[0] >= '0' && tenant[0] <= '9')) &&
         Chars(tenant) && !system.empty() && system.size() <= 14 && Lower(system[0]) && Chars(system);
}

// value = 0*255(chr) nblk-chr; chr = %x20 / nblk-chr; nblk-chr = %x21-2B / %x2D-3C / %x3E-7E
bool ValidValue(std::string_view v) {
  // A space is allowed inside a value but not at its end, and an empty value is refused. Parse
  // relies on the latter to detect duplicates.
  if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != ',' && c != '='; });
}

}  // namespace

Result<TraceState> TraceState::Parse(std::string_view header) {
  TraceState ts;
  for (std::string_view member : detail::SplitList(header, ',')) {
    const auto eq = member.find('=');
    if (eq == std::string_view::npos) return Failf("telemetry: invalid tracestate member %q", member);
    std::string_view key = member.substr(0, eq);
    std::string_view value = member.substr(eq + 1);
    if (!ValidKey(key) || !ValidValue(value)) return Failf("telemetry: invalid tracestate member %q", member);
    // Get returns an empty text for a missing key. As stored values are never empty, a non-empty
    // result means that the key was already seen.
    if (!ts.Get(key).empty()) return Failf("telemetry: duplicate tracestate key %q", key);
    // Checked before adding, so the 32nd member is accepted and the 33rd fails the whole parse.
    if (ts.members_.size() == kMaxMembers) return Failf("telemetry: tracestate has more than %d members", kMaxMembers);
    ts.members_.emplace_back(key, value);
  }
  return ts;
}

std::string TraceState::String() const {
  std::string out;
  for (const auto& [k, v] : members_) {
    if (!out.empty()) out.push_back(',');
    out.append(k).append("=").append(v);
  }
  return out;
}

std::string TraceState::Get(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return v;
  }
  return {};
}

Result<TraceState> TraceState::Insert(std::string_view key, std::string_view value) const {
  if (!ValidKey(key)) return Failf("telemetry: invalid tracestate key %q", key);
  if (!ValidValue(value)) return Failf("telemetry: invalid tracestate value %q", value);
  // The old member goes before the size check, so a full list can still update a key it holds: 32
  // members become 31, then 32 again. A new key in a full list fails.
  TraceState out = Delete(key);
  if (out.members_.size() == kMaxMembers) return Failf("telemetry: tracestate has more than %d members", kMaxMembers);
  out.members_.insert(out.members_.begin(), {std::string(key), std::string(value)});
  return out;
}

TraceState TraceState::Delete(std::string_view key) const {
  TraceState out = *this;
  std::erase_if(out.members_, [&](const auto& m) { return m.first == key; });
  return out;
}

}  // namespace platform::telemetry
