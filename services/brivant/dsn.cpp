// Credentials into a connection text. Each value is written in the escaping of the text's own grammar, so a
// user name or password can never end its setting early and add settings or a server of its own.
#include <algorithm>

#include "brivant/brivant.h"
#include "platform/format.h"

namespace brivant {

using platform::Result;

namespace {

constexpr std::string_view kUser = "{{username}}", kPassword = "{{password}}";

enum class Grammar { kURL, kKeyValue, kADO, kMySQL };

Grammar GrammarOf(std::string_view driver, std::string_view dsn) {
  const auto lower = [&](std::string_view prefix) {
    return dsn.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), dsn.begin(), [](char a, char b) { return a == std::tolower(b); });
  };
  // The MySQL driver reads its "mysql://" form like its plain one, without percent escapes.
  if (driver == "mysql") return Grammar::kMySQL;
  if (lower("postgres://") || lower("postgresql://") || lower("sqlserver://")) return Grammar::kURL;
  if (driver == "mssql") return Grammar::kADO;
  return Grammar::kKeyValue;
}

std::string PercentEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The escaped value for the placeholder at pos: already inside quotes of the template, only the quote and
// escape characters are escaped; otherwise the value gets quotes of its own.
Result<std::string> Escape(Grammar g, std::string_view dsn, std::size_t pos, std::string_view value, bool user) {
  const char before = pos > 0 ? dsn[pos - 1] : '\0';
  switch (g) {
    case Grammar::kURL:
      return PercentEscape(value);
    case Grammar::kKeyValue: {
      std::string out;
      for (const char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
      }
      return before == '\'' ? out : "'" + out + "'";
    }
    case Grammar::kADO: {
      const bool quoted = before == '{' || before == '"';
      const char close = before == '"' ? '"' : '}';
      std::string out;
      for (const char c : value) {
        if (c == close) out += close;
        out += c;
      }
      return quoted ? out : "{" + out + "}";
    }
    case Grammar::kMySQL:
      // The user name ends at the first ':' and the password at the last '@' before the address; a password
      // may hold anything, a user name no ':' (the form has no escapes).
      if (user && value.find(':') != std::string_view::npos) {
        return platform::Failf("the user name cannot hold ':' in a MySQL connection string");
      }
      if (value.find('\0') != std::string_view::npos) return platform::Failf("credentials cannot hold NUL");
      return std::string(value);
  }
  return std::string(value);
}

}  // namespace

Result<std::string> ReplaceDSN(std::string_view driver, std::string_view dsn, std::string_view username,
                               std::string_view password) {
  if (dsn.find('{') == std::string_view::npos && dsn.find('}') == std::string_view::npos) {
    return platform::Failf("no placeholders found");
  }
  const Grammar g = GrammarOf(driver, dsn);
  // Both places are found in the template itself, so a value that holds a placeholder is never replaced again.
  struct Slot {
    std::size_t pos;
    std::string_view placeholder;
    std::string value;
  };
  std::vector<Slot> slots;
  if (const auto at = dsn.find(kUser); at != std::string_view::npos) {
    slots.push_back({at, kUser, PLATFORM_TRY(Escape(g, dsn, at, username, true))});
  }
  if (const auto at = dsn.find(kPassword); at != std::string_view::npos) {
    slots.push_back({at, kPassword, PLATFORM_TRY(Escape(g, dsn, at, password, false))});
  }
  std::ranges::sort(slots, {}, &Slot::pos);
  std::string out;
  std::size_t from = 0;
  for (const auto& slot : slots) {
    out.append(dsn.substr(from, slot.pos - from));
    out += slot.value;
    from = slot.pos + slot.placeholder.size();
  }
  out.append(dsn.substr(from));
  return out;
}

}  // namespace brivant
