// The external database configuration: a JSON file naming the database, a credentials file of sealed values
// and a master key file, all in one folder.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "brivant/brivant.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/special_folder.h"
#include "platform/text.h"
#include "sevrane/cryptox/aesgcm.h"
#include "sevrane/cryptox/base64.h"

namespace brivant {

using platform::Result;

namespace {

struct ExternalDatabase {
  std::string ConnectionString;
  std::string DBName;
  std::string Credentials;
  std::string Driver;
  std::string MasterKey;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("connection_string", &ExternalDatabase::ConnectionString),
                            platform::Field("dbname", &ExternalDatabase::DBName),
                            platform::Field("credentials", &ExternalDatabase::Credentials),
                            platform::Field("driver", &ExternalDatabase::Driver),
                            platform::Field("masterkey", &ExternalDatabase::MasterKey));
  }
};

struct ExternalFile {
  std::vector<ExternalDatabase> Databases;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("databases", &ExternalFile::Databases));
  }
};

struct Credentials {
  std::string Username;
  std::string Password;
  std::map<std::string, std::string> Keys;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("username", &Credentials::Username),
                            platform::Field("password", &Credentials::Password),
                            platform::Field("keys", &Credentials::Keys));
  }
};

template <class T>
Result<T> ReadJson(const std::filesystem::path& path) {
  return platform::ParseJson<T>(PLATFORM_TRY(platform::ReadFile(path)));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A text in double quotes with backslash escapes, or in back quotes without any.
Result<std::string> Unquote(std::string_view s) {
  const platform::Error bad = platform::Error::New("invalid syntax");
  if (s.size() < 2 || s.front() != s.back() || (s.front() != '"' && s.front() != '`'))
    return platform::Fail(bad);
  const char quote = s.front();
  s = s.substr(1, s.size() - 2);
  std::string out;
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return platform::Fail(bad);
    for (char c : s) {
      if (c != '\r') out += c;
    }
    return out;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\n') return platform::Fail(bad);
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == s.size()) return platform::Fail(bad);
    const char e = s[i];
    static constexpr std::string_view kFrom = "abfnrtv\\\"", kTo = "\a\b\f\n\r\t\v\\\"";
    if (const auto k = kFrom.find(e); k != std::string_view::npos) {
      out += kTo[k];
      continue;
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits >= s.size()) return platform::Fail(bad);
    std::uint32_t v = 0;
    for (std::size_t d = 1; d <= digits; ++d) {
      const int h = HexDigit(s[i + d]);
      if (h < 0) return platform::Fail(bad);
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return platform::Fail(bad);
      platform::text::AppendRune(out, static_cast<char32_t>(v));
    }
  }
  return out;
}

Result<std::string> LoadMasterKey(const std::filesystem::path& path) {
  const std::string text = PLATFORM_TRY(platform::ReadFile(path));
  return Unquote(TrimSpace(text));
}

std::string TypeOfDriver(std::string_view driver) {
  if (driver == "sqlite3") return "sqlite";
  if (driver == "postgres") return "postgres";
  if (driver == "mysql") return "mysql";
  if (driver == "mssql") return "mssql";
  return {};
}

Result<std::vector<std::string_view>> SealedParts(std::string_view sealed) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = sealed.find('$', start);
    parts.push_back(
        sealed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() < 4) return platform::Failf("invalid sealed value: %d of at least 4 parts", parts.size());
  return parts;
}

}  // namespace

Result<std::string> SealedKeyID(std::string_view sealed) {
  const auto parts = PLATFORM_TRY(SealedParts(sealed));
  return std::string(parts[1]);
}

Result<std::string> OpenSealed(std::string_view sealed, std::string_view key) {
  const auto parts = PLATFORM_TRY(SealedParts(sealed));
  const std::string nonce = PLATFORM_TRY(sevrane::cryptox::Base64Decode(parts[2]));
  const std::string data = PLATFORM_TRY(sevrane::cryptox::Base64Decode(parts[3]));
  return sevrane::cryptox::AESGCMOpen(key, nonce, data);
}

Result<void> ProcessExternalConfig(Config& config) {
  std::string file = config.File;
  if (const auto at = file.find("{appdata}"); at != std::string::npos) {
    const std::string folder =
        PLATFORM_TRY(platform::os::SpecialFolderPath(platform::os::SpecialFolder::kCommonAppData));
    file.replace(at, std::string_view("{appdata}").size(), folder);
  }
  const auto external = PLATFORM_TRY(ReadJson<ExternalFile>(file));
  if (external.Databases.empty()) return platform::Failf("no external database configured");
  const ExternalDatabase& db = external.Databases.front();
  config.Type = TypeOfDriver(db.Driver);
  if (db.Driver == "sqlite3") {
    config.DSN = db.ConnectionString;
    return {};
  }
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  auto master = LoadMasterKey(folder / db.MasterKey);
  if (!master) return platform::Failf("loadMasterKey: %w", master.error());
  auto credentials = ReadJson<Credentials>(folder / db.Credentials);
  if (!credentials) return platform::Failf("loadCredentials: %w", credentials.error());

  auto data_key = [&]() -> Result<std::string> {
    const std::string id = PLATFORM_TRY(SealedKeyID(credentials->Password));
    const auto sealed_key = credentials->Keys.find(id);
    if (sealed_key == credentials->Keys.end())
      return platform::Failf("no data key %q in the credentials", id);
    const std::string master_key = PLATFORM_TRY(sevrane::cryptox::Base64Decode(*master));
    return OpenSealed(sealed_key->second, master_key);
  }();
  if (!data_key) return platform::Failf("decryptCredentialKey: %w", data_key.error());
  auto username = OpenSealed(credentials->Username, *data_key);
  if (!username) return platform::Failf("decryptCredential: %w", username.error());
  auto password = OpenSealed(credentials->Password, *data_key);
  if (!password) return platform::Failf("decryptCredential: %w", password.error());
  auto dsn = ReplaceDSN(db.Driver, db.ConnectionString, *username, *password);
  if (!dsn) return platform::Failf("replaceDSN: %w", dsn.error());
  config.DSN = std::move(*dsn);
  return {};
}

}  // namespace brivant
