/*
 * Turns a driver name and a connection string into the list of databases to open, and rewrites
 * connection strings for logs or for another MySQL account. ReparseConnectionString trims its
 * input and hands it to a Reparser, whose Step adds one database directly or, for the driver
 * "config", reads a JSON file and walks its entries, entering nested files by recursion. Add fits
 * each connection string to its driver, using the credentials read or decrypted for that entry.
 * The first failure ends the walk, and the setting is quoted in the resulting error in masked
 * form.
 */
#include "korvish/korvish.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/record.h"
#include "platform/text.h"
#include "sevrane/aesgcm/aesgcm.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/fspaths/fspaths.h"

namespace korvish {

namespace {

// The two file names are resolved against the folder of the configuration file itself, whereas a
// path in ConnectionString is resolved against the base folder of the whole call.
struct configEntry {
  std::string DriverName, DatabaseName, ConnectionString, FileWithMasterKey, FileWithCredentials;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("driver", &configEntry::DriverName),
                            platform::Field("dbname", &configEntry::DatabaseName),
                            platform::Field("connection_string", &configEntry::ConnectionString),
                            platform::Field("masterkey", &configEntry::FileWithMasterKey),
                            platform::Field("credentials", &configEntry::FileWithCredentials));
  }
};

struct configFile {
  std::vector<configEntry> Databases;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("databases", &configFile::Databases));
  }
};

// One shape for plain and sealed files: in a sealed one Username and Password are ciphertext, and
// Keys holds the data keys, themselves encrypted with the master key.
struct credentialsFile {
  std::string Username, Password;
  std::map<std::string, std::string> Keys;  // sealed files only
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("username", &credentialsFile::Username),
                            platform::Field("password", &credentialsFile::Password),
                            platform::Field("keys", &credentialsFile::Keys));
  }
};

// The result is a view into s, so it must not outlive the text behind it; blank text gives an
// empty view.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

platform::Result<void> MustExist(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A missing path may set ec too, so the type is tested first to give the plainer message.
  if (status.type() == std::filesystem::file_type::not_found)
    return platform::Failf("file not found: '%s'", path);
  if (ec) return platform::Failf("stat %s: %s", path, ec.message());
  return {};
}

template <class T>
platform::Result<T> ReadJSONFile(const std::string& path) {
  const std::string text = PLATFORM_TRY(platform::ReadFile(path));
  return platform::ParseJson<T>(text);
}

// Percent-encodes all but the unreserved characters, so user info cannot move the host or the path.
std::string EscapeUserInfo(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: isalnum is undefined for negative values other than EOF, and a
  // negative c >> 4 would index before kHex. For "@" (0x40) the digits are kHex[4] and kHex[0],
  // giving "%40".
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void ReplaceFirst(std::string& s, std::string_view from, std::string_view to) {
  if (const auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

// A value that the key-value grammar would read otherwise (a ";" ends it, a leading "{" opens a braced
// value, surrounding blanks are dropped) inside braces with "}" doubled; any other value as it is.
std::string BraceValue(std::string_view v) {
  // For example "a;b}" becomes "{a;b}}}", while "abc" and the empty value stay as they are.
  const bool plain = v.find_first_of(";{}") == std::string_view::npos && Trim(v) == v;
  if (plain) return std::string(v);
  std::string out = "{";
  for (const char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

bool HasDatabasePart(std::string_view cs) {
  // The last part ends at cs.size(), which moves start to size + 1 and ends the loop.
  for (std::size_t start = 0; start <= cs.size();) {
    const std::size_t end = std::min(cs.find(';', start), cs.size());
    const std::string_view part = cs.substr(start, end - start);
    const std::size_t eq = part.find('=');
    // A part counts only with exactly one "=" and with "database" as the exact text before it.
    if (eq != std::string_view::npos && part.find('=', eq + 1) == std::string_view::npos &&
        part.substr(0, eq) == "database") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

class Reparser {
 public:
  explicit Reparser(std::shared_ptr<const sevrane::fspaths::PathBuilder> base) : base_(std::move(base)) {}

  // Handles one setting and calls itself for nested configuration files, so their databases land
  // in configs_ at the place where the nested file is listed.
  platform::Result<void> Step(const std::string& driver, const std::string& cs) {
    if (driver != "config") return Add(driver, "", cs, "", "");
    const std::string path = PLATFORM_TRY(base_->AbsPath(cs));
    // If a.json lists b.json and b.json lists a.json, the second insert of a.json finds it present
    // and the recursion ends with an error.
    if (!reading_.insert(path).second) {
      return platform::Failf("configuration file '%s' refers back to itself", path);
    }
    const configFile file = PLATFORM_TRY(ReadJSONFile<configFile>(path));
    for (const configEntry& entry : file.Databases) {
      // A nested file brings its own entries, so dbname and the credentials of the entry that
      // names it are not used.
      if (entry.DriverName == "config") {
        PLATFORM_TRY(Step(entry.DriverName, entry.ConnectionString));
        continue;
      }
      credentialsFile creds;
      if (!entry.FileWithCredentials.empty()) creds = PLATFORM_TRY(Credentials(path, entry));
      PLATFORM_TRY(
          Add(entry.DriverName, entry.DatabaseName, entry.ConnectionString, creds.Username, creds.Password));
    }
    // Only files still open further up count as a cycle; after this, the same file may be listed
    // again beside the first mention. A failure skips the erase, which does no harm because the
    // whole call ends.
    reading_.erase(path);
    return {};
  }

  // Moves the list out, so it can be called only on a Reparser that is given up.
  std::vector<DatabaseConfig> Result() && { return std::move(configs_); }

 private:
  static platform::Result<credentialsFile> Credentials(const std::string& config_path,
                                                       const configEntry& entry) {
    const auto local = PLATFORM_TRY(
        sevrane::fspaths::NewPathBuilder(std::filesystem::path(config_path).parent_path().string()));
    const std::string creds_path = PLATFORM_TRY(local->AbsPath(entry.FileWithCredentials));
    // Without a master key file the credentials are taken as plain text; with one they are opened
    // in two layers, the master key for the data keys and these for the username and password.
    if (entry.FileWithMasterKey.empty()) {
      PLATFORM_TRY(MustExist(creds_path));
      credentialsFile plain = PLATFORM_TRY(ReadJSONFile<credentialsFile>(creds_path));
      plain.Keys.clear();
      return plain;
    }
    const std::string key_path = PLATFORM_TRY(local->AbsPath(entry.FileWithMasterKey));
    PLATFORM_TRY(MustExist(key_path));
    PLATFORM_TRY(MustExist(creds_path));
    const std::string key_text = PLATFORM_TRY(ReadJSONFile<std::string>(key_path));
    const auto master =
        PLATFORM_TRY(sevrane::aesgcm::AES256MakeKey(PLATFORM_TRY(sevrane::cryptox::Base64Decode(key_text))));
    credentialsFile sealed = PLATFORM_TRY(ReadJSONFile<credentialsFile>(creds_path));
    // std::less<> lets find take the string_view of a key id without building a string.
    std::map<std::string, sevrane::aesgcm::AES256Key, std::less<>> ring;
    const auto by_master = sevrane::aesgcm::SingleKey(master);
    for (const auto& [name, text] : sealed.Keys) {
      const std::string data = PLATFORM_TRY(sevrane::aesgcm::AES256GCMDecrypt(by_master, text));
      sevrane::aesgcm::AES256Key key = PLATFORM_TRY(sevrane::aesgcm::AES256MakeKey(data));
      // Keys are filed under their own ID, not under the name in the file, since by_ring is asked
      // for ids. std::move is only a cast here, so key.ID is still intact when it is used as the
      // index.
      ring[key.ID] = std::move(key);
    }
    // Holds ring by reference, so it must not be used after ring is gone.
    const sevrane::aesgcm::KeyLookup by_ring =
        [&ring](std::string_view id) -> std::optional<sevrane::aesgcm::AES256Key> {
      const auto it = ring.find(id);
      if (it == ring.end()) return std::nullopt;
      return it->second;
    };
    credentialsFile out;
    out.Username = PLATFORM_TRY(sevrane::aesgcm::AES256GCMDecrypt(by_ring, sealed.Username));
    out.Password = PLATFORM_TRY(sevrane::aesgcm::AES256GCMDecrypt(by_ring, sealed.Password));
    return out;
  }

  platform::Result<void> Add(const std::string& driver, std::string dbname, std::string cs,
                             const std::string& user, const std::string& password) {
    if (driver == "sqlite3") {
      // ":memory:" is no file name and must not be made absolute.
      if (cs == ":memory:") {
        if (dbname.empty()) dbname = ":memory:";
      } else {
        cs = PLATFORM_TRY(base_->AbsPath(cs));
        // An unnamed database is called after its file: "/var/data/creds.db" gives "creds".
        if (dbname.empty()) dbname = std::filesystem::path(cs).stem().string();
      }
    } else if (driver == "postgres") {
      // An empty user or password leaves its placeholder in the string. The user "a@b" is inserted
      // as "a%40b", so its "@" does not end the user info.
      if (!user.empty()) ReplaceFirst(cs, "{{username}}", EscapeUserInfo(user));
      if (!password.empty()) ReplaceFirst(cs, "{{password}}", EscapeUserInfo(password));
    } else if (driver == "mssql" && !cs.starts_with("odbc:") && cs.find(';') != std::string::npos &&
               !HasDatabasePart(cs)) {
      // Reached for a key-value string without a database part; the other MSSQL forms go on
      // unchanged. With the database "creds", the user "sa" and the password "p;1",
      // "server=h;port=1" becomes "server=h;port=1;database=creds;user id=sa;password={p;1};".
      if (dbname.empty()) return platform::Failf("got empty database name in configuration for MSSQL server");
      cs = std::string(Trim(cs));
      if (!cs.ends_with(';')) cs += ';';
      cs = platform::Sprintf("%sdatabase=%s;", cs, dbname);
      if (!user.empty()) cs = platform::Sprintf("%suser id=%s;", cs, BraceValue(user));
      if (!password.empty()) cs = platform::Sprintf("%spassword=%s;", cs, BraceValue(password));
    }
    // Other drivers arrive here unchanged and unchecked, so refusing an unknown one is left to the
    // caller. The user and password are kept in their raw form, without escapes or braces.
    configs_.push_back({driver, std::move(dbname), std::move(cs), user, password});
    return {};
  }

  std::shared_ptr<const sevrane::fspaths::PathBuilder> base_;
  std::set<std::string> reading_;  // the configuration files being read, against cycles
  std::vector<DatabaseConfig> configs_;
};

// The fixed length keeps the length of the password hidden.
constexpr std::string_view kMask = "*****";

// The '@' that ends a MySQL account: the last one before the '/' of the database name.
std::size_t MySQLAccountEnd(std::string_view s) {
  // Parameters after "?" may hold "/" or "@" and are cut off first. Cutting only at the end keeps
  // the returned position valid for the full string. In "u:a@b/c@tcp(h)/db" the last "/" precedes
  // "db", so the "@" before "tcp" is found.
  s = s.substr(0, s.find('?'));
  const std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return s.rfind('@');
  return s.substr(0, slash).rfind('@');
}

std::string MaskURL(std::string out) {
  // The caller must have found "://" already; the search does not check for it.
  const std::size_t start = out.find("://") + 3;
  const std::size_t end = out.find_first_of("/?", start);
  const std::size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return out;
  const std::size_t colon = out.find(':', start);
  // A colon after the "@" belongs to a port, so a user without a password is left alone.
  if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kMask);
  return out;
}

// The end of the value that starts at `at` of in: a braced value ("{...}", "}}" inside) or a quoted one ('...'
// or "...", the quote doubled or after a backslash inside) runs to its closing character, whatever
// separators it holds; any other value runs to the next sep.
std::size_t ValueEnd(std::string_view in, std::size_t at, char sep) {
  std::size_t i = at;
  while (i < in.size() && in[i] == ' ') ++i;
  if (i < in.size() && (in[i] == '{' || in[i] == '\'' || in[i] == '"')) {
    const char close = in[i] == '{' ? '}' : in[i];
    for (++i; i < in.size(); ++i) {
      // A backslash hides the next character in quoted values only; inside braces it is an
      // ordinary character.
      if (in[i] == '\\' && close != '}') {
        ++i;
        continue;
      }
      if (in[i] != close) continue;
      // A doubled closing character is part of the value. In "password={a;b}}c};x=1" the value
      // starts at 9, the pair at 13 and 14 is skipped, the brace at 16 closes and 17 is returned.
      if (i + 1 < in.size() && in[i + 1] == close) {
        ++i;
        continue;
      }
      return std::min(in.find(sep, i), in.size());
    }
    // An unclosed value runs to the end of the text, so a password of that kind is masked with
    // everything after it.
    return in.size();
  }
  return std::min(in.find(sep, at), in.size());
}

// Items "key=value" separated by sep, the values of "password" and "pwd" masked.
std::string MaskItems(std::string_view in, char sep) {
  std::string masked;
  std::size_t pos = 0;
  while (pos <= in.size()) {
    std::size_t end = std::min(in.find(sep, pos), in.size());
    const std::size_t eq = in.find('=', pos);
    // An "=" beyond the next separator belongs to a later item, so this one is copied as it
    // stands.
    if (eq != std::string_view::npos && eq < end) {
      std::string key = platform::text::ToLower(in.substr(pos, eq - pos));
      key.erase(0, key.find_first_not_of(' '));
      // For a blank key the first erase empties it, and npos + 1 wraps to 0, which makes this one
      // harmless.
      key.erase(key.find_last_not_of(' ') + 1);
      // The end is computed again because a braced or quoted value may hold separators:
      // "PWD={a;b};x=1" must become "PWD=*****;x=1", with no "b}" left over.
      end = ValueEnd(in, eq + 1, sep);
      if (key == "password" || key == "pwd") {
        masked += std::string(in.substr(pos, eq + 1 - pos)) + std::string(kMask);
      } else {
        masked += in.substr(pos, end - pos);
      }
    } else {
      masked += in.substr(pos, end - pos);
    }
    // The separator is written back only where one was found, so text without a password comes out
    // unchanged.
    if (end < in.size()) masked += sep;
    pos = end + 1;
  }
  return masked;
}

}  // namespace

std::string MaskConnectionString(std::string_view driver_name, std::string_view connection_string) {
  std::string out(connection_string);
  const bool url = out.find("://") != std::string::npos;
  if (driver_name == "mssql") return url ? MaskURL(std::move(out)) : MaskItems(out, ';');
  if (driver_name == "postgres") return url ? MaskURL(std::move(out)) : MaskItems(out, ' ');
  // Any other driver's string is returned as it is, which includes the file path of "config".
  if (driver_name != "mysql") return out;
  const std::size_t at = MySQLAccountEnd(out);
  if (at == std::string::npos) return out;
  const std::size_t colon = out.find(':');
  // In "u:p@tcp(h:3306)/db" the first colon stands before the "@" and the password is masked; in
  // "u@tcp(h:3306)/db" it belongs to the port and nothing changes.
  if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kMask);
  return out;
}

std::string WithMySQLAccount(std::string_view connection_string, std::string_view user,
                             std::string_view password) {
  const std::size_t at = MySQLAccountEnd(connection_string);
  const std::string_view rest =
      at == std::string_view::npos ? connection_string : connection_string.substr(at + 1);
  // The password goes in unescaped, as the account is later split off at the last "@" before the
  // database name. "old:x@tcp(h)/db" with "u" and "p" gives "u:p@tcp(h)/db".
  return std::string(user) + ":" + std::string(password) + "@" + std::string(rest);
}

platform::Result<std::vector<DatabaseConfig>> ReparseConnectionString(std::string_view driver_name,
                                                                      std::string_view connection_string,
                                                                      std::string_view base_folder) {
  const std::string driver(Trim(driver_name)), cs(Trim(connection_string));
  if (driver.empty()) return platform::Failf("korvish: driver name is empty");
  if (cs.empty()) return platform::Failf("korvish: connection-string is empty");
  Reparser reparser(PLATFORM_TRY(sevrane::fspaths::NewPathBuilder(base_folder)));
  // The setting's text goes into errors masked: they end in logs.
  if (auto r = reparser.Step(driver, cs); !r) {
    return platform::Failf("korvish: can't read configuration given in connection-string: %s, error: %w",
                           MaskConnectionString(driver, cs), r.error());
  }
  std::vector<DatabaseConfig> configs = std::move(reparser).Result();
  // Only a configuration file can lead here, for example one with an empty list, since any other
  // driver adds exactly one database or fails.
  if (configs.empty())
    return platform::Failf("korvish: empty configuration list is produced from connection-string: %s",
                           MaskConnectionString(driver, cs));
  return configs;
}

}  // namespace korvish
