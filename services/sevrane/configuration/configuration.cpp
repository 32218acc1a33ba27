#include "sevrane/configuration/configuration.h"

#include <cstdio>
#include <limits>
#include <map>
#include <memory>

#include "platform/format.h"

namespace sevrane::configuration {

using platform::Failf;
using platform::Result;

namespace {

constexpr std::uint64_t kLimit = std::uint64_t(1) << 63;

const std::map<std::string, std::uint64_t, std::less<>>& Units() {
  static const std::map<std::string, std::uint64_t, std::less<>> units = {
      {"ns", 1},
      {"us", 1000},
      {"\u00b5s", 1000},  // micro sign
      {"\u03bcs", 1000},  // Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60 * std::uint64_t(1000000000)},
      {"h", 3600 * std::uint64_t(1000000000)},
      {"d", 86400 * std::uint64_t(1000000000)},
  };
  return units;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Result<std::int64_t> parseDurationWithDays(std::string_view text) {
  const std::string orig(text);
  const auto invalid = [&] { return Failf("configuration: invalid duration %s", orig); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return invalid();
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return invalid();
    // The whole part.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > (kLimit - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction, as far as it fits.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        if (overflow) continue;
        if (fraction > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
          overflow = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return invalid();
    // The unit: everything up to the next digit or point.
    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    if (i == 0) return Failf("configuration: missing unit in duration %s", orig);
    const std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    const auto unit = Units().find(unit_text);
    if (unit == Units().end()) return Failf("configuration: unknown unit %s in duration %s", unit_text, orig);
    if (whole > kLimit / unit->second) return invalid();
    std::uint64_t v = whole * unit->second;
    if (fraction > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                      (static_cast<double>(unit->second) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (negative)
    return total == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(total);
  if (total > kLimit - 1) return invalid();
  return static_cast<std::int64_t>(total);
}

std::string Duration::String() const {
  return platform::FormatDuration(value);
}

std::string Hoursminutes::String() const {
  return platform::Sprintf("%02d:%02d", hour, minute);
}

Result<void> Hoursminutes::Set(std::string_view text) {
  if (text.empty()) return {};
  const auto bad = [&](std::string_view why) { return Failf("parsing time %q: %s", text, why); };
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
    return bad("cannot parse as hours and minutes");
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != colon && !IsDigit(text[i])) return bad("cannot parse as hours and minutes");
  }
  int h = 0;
  for (std::size_t i = 0; i < colon; ++i) h = h * 10 + (text[i] - '0');
  const int m = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (h > 23) return bad("hour out of range");
  if (m > 59) return bad("minute out of range");
  *this = Hoursminutes{.hour = h, .minute = m, .set = true};
  return {};
}

std::string timeDurationAdapter::String() const {
  return platform::FormatDuration(field_ != nullptr ? *field_ : platform::Duration(0));
}

Result<void> timeDurationAdapter::Set(std::string_view text) {
  const std::int64_t ns = PLATFORM_TRY(parseDurationWithDays(text));
  *field_ = platform::Duration(ns);
  return {};
}

namespace {

// Hoursminutes as a flag value: its own Set and String.
class HoursminutesValue final : public FlagValue {
 public:
  explicit HoursminutesValue(Hoursminutes* field) : field_(field) {}
  std::string String() const override { return field_->String(); }
  Result<void> Set(std::string_view text) override { return field_->Set(text); }

 private:
  Hoursminutes* field_;
};

}  // namespace

void getFlag(const std::string& name, const configItem& item, const std::string& description) {
  getFlag(CommandLine(), name, item, description);
}

void getFlag(FlagSet& flags, const std::string& name, const configItem& item,
             const std::string& description) {
  using K = configItem::Kind;
  std::unique_ptr<FlagValue> value;
  switch (item.kind) {
    case K::kDuration:
      value = std::make_unique<timeDurationAdapter>(static_cast<platform::Duration*>(item.Value));
      break;
    case K::kHoursminutes:
      value = std::make_unique<HoursminutesValue>(static_cast<Hoursminutes*>(item.Value));
      break;
    case K::kBool:
      value = std::make_unique<BoolValue>(static_cast<bool*>(item.Value));
      break;
    case K::kInt:
      value = std::make_unique<IntegerValue<int>>(static_cast<int*>(item.Value));
      break;
    case K::kInt64:
      value = std::make_unique<IntegerValue<std::int64_t>>(static_cast<std::int64_t*>(item.Value));
      break;
    case K::kUint64:
      value = std::make_unique<IntegerValue<std::uint64_t>>(static_cast<std::uint64_t*>(item.Value));
      break;
    case K::kString:
      value = std::make_unique<StringValue>(static_cast<std::string*>(item.Value));
      break;
    case K::kUnsupported:
      // Settable through the file only ("cannot set config parameter via command line for < %v >, unsupported
      // kind < %v >", a debug message that nobody reads).
      return;
  }
  flags.Var(std::move(value), name, description, item.Secret);
}

}  // namespace sevrane::configuration

using SettingDuration = sevrane::configuration::Duration;
using sevrane::configuration::Hoursminutes;

platform::Result<void> platform::record::Codec<SettingDuration>::Read(const Node& node,
                                                                      SettingDuration& out) {
  const std::optional<std::string_view> text = node.Text();
  if (!text) return Failf("configuration: invalid duration %s", node.Describe());
  if (text->empty()) return {};
  if (dynamic_cast<const JsonNode*>(&node) != nullptr) {
    // JSON holds the standard duration text, without days.
    out.value = PLATFORM_TRY(platform::ParseDuration(*text));
    return {};
  }
  out.value = platform::Duration(PLATFORM_TRY(sevrane::configuration::parseDurationWithDays(*text)));
  return {};
}

platform::record::Value platform::record::Codec<SettingDuration>::Write(const SettingDuration& value,
                                                                        Format format) {
  if (format == Format::kJson && value.value.count() == 0) return "";
  return value.String();
}

platform::Result<void> platform::record::Codec<Hoursminutes>::Read(const Node& node, Hoursminutes& out) {
  const std::optional<std::string_view> text = node.Text();
  if (!text) return Fail(CannotRead(node, "a time of day"));
  return out.Set(*text);
}

platform::record::Value platform::record::Codec<Hoursminutes>::Write(const Hoursminutes& value, Format) {
  return value.set ? value.String() : std::string();
}
