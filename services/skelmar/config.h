// The logging configuration section, read from YAML or JSON through the record mapping. Every key is
// optional; an absent key is the zero value.
#pragma once

#include <string>
#include <vector>

#include "platform/record.h"

namespace skelmar {

// The rotating log file.
struct FilesConfig {
  // Write to the rotating file instead of standard output.
  bool Enabled = false;
  // Path of the current log file; empty: "<program file name>-skelmar.log" in the temporary folder.
  std::string Filename;
  // Megabytes a file may reach before it is rotated; 0 means 100.
  int MaxSize = 0;
  // Days a rotated file is kept; 0 means no limit by age.
  int MaxAge = 0;
  // Rotated files kept; 0 means all.
  int MaxBackups = 0;
  // Rotated file names carry local time instead of UTC.
  bool LocalTime = false;
  // Rotated files are compressed with gzip.
  bool Compress = false;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("enabled", &FilesConfig::Enabled),
                            platform::Field("filename", &FilesConfig::Filename),
                            platform::Field("maxsize", &FilesConfig::MaxSize),
                            platform::Field("maxage", &FilesConfig::MaxAge),
                            platform::Field("maxbackups", &FilesConfig::MaxBackups),
                            platform::Field("localtime", &FilesConfig::LocalTime),
                            platform::Field("compress", &FilesConfig::Compress));
  }
  bool operator==(const FilesConfig&) const = default;
};

struct Config {
  // The minimum level ("info", "debug-2", "Error+1"); an empty text is an unknown level.
  std::string Level;
  // Records of exactly these levels get the source position.
  std::vector<std::string> SourceLevels;
  // JSON lines instead of text lines.
  bool UseJSONFormat = false;
  FilesConfig Files;

  static constexpr auto Fields() {
    return platform::Fields(
        platform::Field("level", &Config::Level), platform::Field("source_levels", &Config::SourceLevels),
        platform::Field("use_json_format", &Config::UseJSONFormat), platform::Field("files", &Config::Files));
  }
  bool operator==(const Config&) const = default;
};

}  // namespace skelmar
