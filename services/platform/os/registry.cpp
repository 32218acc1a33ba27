#include "platform/os/registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/format.h"

namespace platform::os {

namespace stdfs = std::filesystem;

const Error& ErrRegistryNotFound = *new Error(Error::New("The system cannot find the file specified."));

namespace {

constexpr std::string_view kString = "REG_SZ";
constexpr std::string_view kExpandable = "REG_EXPAND_SZ";

// The value's file; a key or name that would leave the key's folder ("..", an empty part) is refused.
Result<stdfs::path> ValueFile(std::string_view key, std::string_view name) {
  stdfs::path file = stdfs::path(RegistryFolder()) / "HKEY_LOCAL_MACHINE";
  std::string_view rest = key;
  for (;;) {
    const auto sep = rest.find('\\');
    const std::string_view part = rest.substr(0, sep);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos) {
      return Failf("registry: invalid key %q", key);
    }
    file /= std::string(part);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
    return Failf("registry: invalid value name %q", name);
  }
  return file / std::string(name);
}

}  // namespace

std::string RegistryFolder() {
  const char* dir = std::getenv("DIRLINK_REGISTRY_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/etc/dirlink/registry");
}

Result<RegistryValue> ReadLocalMachineValue(std::string_view key, std::string_view name) {
  const stdfs::path file = PLATFORM_TRY(ValueFile(key, name));
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(ErrRegistryNotFound);
  std::string type;
  std::getline(in, type);
  std::ostringstream data;
  data << in.rdbuf();
  RegistryValue value{.data = data.str()};
  if (type == kExpandable) {
    value.type = RegistryType::kExpandableString;
  } else if (type != kString) {
    return Failf("registry: value %q of %q has an unsupported type %q", name, key, type);
  }
  return value;
}

Result<void> WriteLocalMachineValue(std::string_view key, std::string_view name, const RegistryValue& value) {
  const stdfs::path file = PLATFORM_TRY(ValueFile(key, name));
  std::error_code ec;
  stdfs::create_directories(file.parent_path(), ec);
  if (ec) return Failf("registry: create key %q: %v", key, ec.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << (value.type == RegistryType::kExpandableString ? kExpandable : kString) << '\n' << value.data;
  out.close();
  if (!out) return Failf("registry: write value %q of %q failed", name, key);
  return {};
}

}  // namespace platform::os
