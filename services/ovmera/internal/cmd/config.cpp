#include <filesystem>
#include <system_error>

#include "ovmera/internal/cmd/config.h"
#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/yaml.h"

namespace ovmera::cmd {

std::string ConfigYaml(const Config& config) {
  platform::record::Value doc = platform::record::Write(config, platform::record::Format::kYaml);
  // The JSON form writes durations as integer nanoseconds; the section holds no other kind that differs.
  doc["tolvik"] = platform::record::Write(config.Tolvik, platform::record::Format::kJson);
  return platform::EmitYaml(doc);
}

platform::Result<void> createDefaultConfiguration() {
  Config config;
  config.Log.File = fs::ExecutableName() + ".log";
  config.Log.Format = "json";
  config.Log.Verbose = true;
  // The local API stays on loopback unless an administrator opens it.
  config.Listen.HTTP = "127.0.0.1:9877";
  const std::filesystem::path path = fs::ConfigFile();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return platform::Failf("create default configuration: mkdir %s: %s", path.parent_path().string(),
                           ec.message());
  if (auto r = platform::ReplaceFile(path, ConfigYaml(config), platform::kOwnerOnly); !r) {
    return platform::Failf("create default configuration: %w", r.error());
  }
  return {};
}

}  // namespace ovmera::cmd
