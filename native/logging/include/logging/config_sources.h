// Channels set up from outside the program: the commands of LOGGING_INIT_CMD (at initialisation) and
// LOGGING_POST_INIT_CMD, and XML configuration files ("<config><logging>...</logging></config>", or a root
// named after the program) read once, on the first record, through the manager's pending request.
//
//   manager.SetConfigurationStep(Logging::RunPendingConfiguration);
//   manager.SetPendingConfiguration(Logging::kOwnConfigFile, "", "");
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/xml_parser.h"
#include "file/file_object.h"

namespace Logging {

class LoggingManager;

enum ConfigMode : std::uint32_t {
  kNoConfig = 0,
  kOwnConfigFile = 1,  // only "<program>.config" of the folder
  kAllConfigFiles = 2,  // every "*.config" of the folder (also any other value)
  kNamedConfigFile = 3,
};

// False: LOGGING_INIT_CMD, true: LOGGING_POST_INIT_CMD; ";"-separated commands, run without a connection.
void RunInitCommands(bool post);
void RunInitCommands(LoggingManager& manager, bool post);
// An empty folder is the program's.
void ParseConfigFiles(LoggingManager& manager, const std::string& folder, const std::string& file,
                      std::uint32_t mode);
void ParseNamedConfigFile(LoggingManager& manager, const std::string& folder, const std::string& file);
// Always true: the enumeration of files goes on.
bool ParseConfigFile(LoggingManager& manager, const std::string& path, std::uint32_t mode);
// The manager's pending step: the configuration files, then LOGGING_POST_INIT_CMD.
void RunPendingConfiguration(LoggingManager& manager, std::uint32_t mode, const std::string& folder,
                             const std::string& file);
std::string JoinPath(const std::string& folder, const std::string& name);

// The element readers' visitor, and the walk that visits every element whose parent path is the target.
class BaseReader {
 public:
  virtual void Visit(const xml_parser::tag& element) = 0;

 protected:
  ~BaseReader() = default;
};
void VisitElements(const xml_parser::tag& element, const std::string& parent_path, const std::string& target,
                   BaseReader& visitor);

// Attributes as 8-bit texts (the low byte of each unit).
bool HasAttribute(const xml_parser::tag& element, const char* name);
std::string GetAttribute(const xml_parser::tag& element, const char* name, const std::string& fallback);
bool GetBoolAttribute(const xml_parser::tag& element, const char* name, bool fallback);
// Unsigned decimal, "0x" or "h" hexadecimal, blanks around; anything else is the default. The low 32 bits.
std::uint32_t GetNumberAttribute(const char* name, const xml_parser::tag& element, std::uint32_t fallback);
std::uint32_t GetCompressAttribute(const xml_parser::tag& element, const char* name, const std::string& fallback);
std::int32_t GetEventLevel(const xml_parser::tag& element);
std::uint32_t GetFlags(const xml_parser::tag& element);
// A channel element: the configuration of its type and attributes, tuned, then its property children.
void ReadChannelElement(LoggingManager& manager, const xml_parser::tag& element);

// A read-only file over a C stream (UTF-8 path, binary mode); a file that cannot be opened leaves the error
// 0x40007.
class FileStream final : public i_file {
 public:
  explicit FileStream(const std::string& path);
  ~FileStream() override;
  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;

 private:
  std::FILE* stream_ = nullptr;
};

}  // namespace Logging
