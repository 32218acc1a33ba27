#include "sevrane/configuration/flags.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/format.h"
#include "platform/text.h"

namespace sevrane::configuration {

using platform::Failf;
using platform::Result;

namespace {

// Digits of text in the base its prefix names: "0x", "0o", "0b", a leading "0" (octal), else decimal.
template <class U>
bool ParseUnsigned(std::string_view text, U& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

const platform::Error ErrHelp = platform::Error::New("flag: help requested");

Result<void> BoolValue::Set(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
    *field_ = true;
  } else if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
             text == "False") {
    *field_ = false;
  } else {
    return Failf("parse error");
  }
  return {};
}

template <class I>
Result<void> IntegerValue<I>::Set(std::string_view text) {
  bool negative = false;
  if constexpr (std::is_signed_v<I>) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      negative = text[0] == '-';
      text.remove_prefix(1);
    }
  }
  unsigned long long magnitude = 0;
  if (!ParseUnsigned(text, magnitude)) return Failf("parse error");
  if constexpr (std::is_signed_v<I>) {
    const auto limit = static_cast<unsigned long long>(std::numeric_limits<I>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return Failf("value out of range");
    if (!negative || magnitude == 0) {
      *field_ = static_cast<I>(magnitude);
    } else {
      *field_ = static_cast<I>(-static_cast<long long>(magnitude - 1) - 1);
    }
  } else {
    if (magnitude > std::numeric_limits<I>::max()) return Failf("value out of range");
    *field_ = static_cast<I>(magnitude);
  }
  return {};
}

template class IntegerValue<int>;
template class IntegerValue<std::int64_t>;
template class IntegerValue<std::uint64_t>;

void FlagSet::Var(std::unique_ptr<FlagValue> value, std::string_view name, std::string_view usage,
                  bool secret) {
  if (flags_.contains(name)) {
    // Two fields with one flag name: the program is wrong, not its input.
    std::fprintf(stderr, "%s flag redefined: %.*s\n", name_.c_str(), static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  Flag flag{std::string(name), std::string(usage), value->String(), std::move(value), secret};
  flags_.emplace(flag.name, std::move(flag));
}

const FlagSet::Flag* FlagSet::Lookup(std::string_view name) const {
  const auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    int dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Failf("bad flag syntax: %s", arg);
    ++i;
    std::optional<std::string_view> value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "h" || name == "help") return platform::Fail(ErrHelp);
      return Failf("flag provided but not defined: -%s", name);
    }
    FlagValue& flag = *it->second.value;
    if (flag.IsBool()) {
      if (auto r = flag.Set(value.value_or("true")); !r) {
        return Failf("invalid boolean value %q for -%s: %v", *value, name, r.error());
      }
      continue;
    }
    if (!value) {
      if (i >= args.size()) return Failf("flag needs an argument: -%s", name);
      value = args[i++];
    }
    if (auto r = flag.Set(*value); !r)
      return Failf("invalid value %q for flag -%s: %v", *value, name, r.error());
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

std::string FlagSet::Usage() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    out += platform::Sprintf("  -%s\n    \t%s", name, flag.usage);
    if (!flag.default_value.empty() && flag.default_value != "false" && flag.default_value != "0" &&
        flag.default_value != "0s") {
      if (flag.secret) {
        out += " (default hidden)";
      } else {
        out += platform::Sprintf(" (default %q)", platform::text::MaskURLPassword(flag.default_value));
      }
    }
    out += "\n";
  }
  return out;
}

FlagSet& CommandLine() {
  static FlagSet flags("command line");
  return flags;
}

}  // namespace sevrane::configuration
