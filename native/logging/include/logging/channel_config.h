// Channel configurations: how one logging channel writes. One class per back-end kind over
// Logging::BaseConfig, each with the defaults of its kind, its flat C record (logging_c.h) in both directions,
// and its tagged binary form ("dwrd", "bool" and "str " items) with a reader that fails with the byte
// position. No Windows header: the reader also builds for the Linux fuzz target.
//
//   Logging::FileConfig file("app.log", true, false, 1 << 20);
//   std::vector<std::uint8_t> bytes;
//   file.Serialize(bytes);
//   Logging::ConfigStream stream{bytes.data(), bytes.size()};
//   std::unique_ptr<Logging::ChannelConfig> copy = Logging::ReadTypedConfig(stream);  // after a type item
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/logging_c.h"

namespace Logging {

enum ChannelType : std::uint32_t {
  kNullChannel = 0,
  kDebuggerChannel = 1,
  kConsoleChannel = 2,
  kFileChannel = 4,
  kCustomChannel = 6,
  kLogScopeChannel = 7,
  kGateChannel = 8,
  kFileFolderChannel = 9,
  kSharedFileChannel = 10,
};

// Output flags of a configuration's flag word.
enum OutputFlag : std::uint32_t {
  OF_NATIVE_EOL = 0x4,
  OF_DEBUG = 0x8,
  OF_TIMESTAMP = 0x10,
  OF_TID = 0x20,
  OF_SIGNATURE = 0x40,
  OF_DUMPERROR = 0x80,
  OF_NOLF = 0x100,
  OF_DUMPLINE = 0x200,
  OF_DUMPFUNCTION = 0x400,
  OF_HIGHLIGHT = 0x800,
  OF_PID = 0x1000,
  OF_PNAME = 0x2000,
  OF_TZD = 0x100000,
  OF_NOSTDERR = 0x200000,
};
inline constexpr std::uint32_t kConfigurableFlags = 0x303FFC;
inline constexpr std::uint32_t kDefaultFlags = 0x1000F4;

// The bytes of a received packet and the read position.
struct ConfigStream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// Thrown by the tagged-form readers: the byte position where reading failed.
struct ConfigStreamError {
  std::uint64_t position;
};

// The tagged-form items, shared by the configuration classes.
namespace tagged {
void WriteDword(std::vector<std::uint8_t>& out, std::uint32_t value);
void WriteBool(std::vector<std::uint8_t>& out, bool value);
void WriteString(std::vector<std::uint8_t>& out, const std::string& value);
std::uint32_t ReadDword(ConfigStream& stream);
bool ReadBool(ConfigStream& stream);  // the byte as read: any non-zero is true
void ReadString(ConfigStream& stream, std::string& value);
}  // namespace tagged

class ChannelConfig {
 public:
  virtual ~ChannelConfig() = default;
  virtual void Serialize(std::vector<std::uint8_t>& out) const;
  virtual void Deserialize(ConfigStream& stream);
  virtual void DeserializeCommon(ConfigStream& stream);
  // Copies every setting of a configuration of the same type; another type is reported and only the common
  // settings are copied.
  virtual void Assign(const ChannelConfig& source) = 0;
  // A new record from Logging_Malloc whose texts (and tracer) are borrowed from this configuration.
  virtual _log_channel_config* ToDescription() const = 0;
  virtual std::unique_ptr<ChannelConfig> CreateDefault() const = 0;

  std::uint32_t GetType() const { return type; }

  std::uint32_t type;
  bool enabled = true;
  std::int32_t level = 2;
  std::uint32_t flags;
  std::string messagePrefix;

 protected:
  ChannelConfig(std::uint32_t type_code, std::uint32_t default_flags) : type(type_code), flags(default_flags) {}
  ChannelConfig(const ChannelConfig&) = default;
  ChannelConfig& operator=(const ChannelConfig&) = default;
  // The common settings of Assign; false (after the report) when the source has another type.
  bool AssignCommon(const ChannelConfig& source);
  void FillHead(_log_channel_config& head, std::uint32_t size) const;
};

// Config is the class itself, Record its C record, Type its code.
template <class Config, class Record, std::uint32_t Type, std::uint32_t DefaultFlags = kDefaultFlags>
class BaseConfig : public ChannelConfig {
 public:
  static constexpr std::uint32_t kType = Type;
  static constexpr std::uint32_t kRecordSize = sizeof(Record);
  using RecordType = Record;

  void Assign(const ChannelConfig& source) override {
    if (AssignCommon(source)) static_cast<Config*>(this)->AssignKind(static_cast<const Config&>(source));
  }
  _log_channel_config* ToDescription() const override {
    auto* record = static_cast<Record*>(Logging_Malloc(sizeof(Record)));
    if (record == nullptr) return nullptr;
    *record = Record{};
    FillHead(record->head, sizeof(Record));
    record->head.type = Type;  // the record's layout is this kind's, whatever type a tagged form carried
    static_cast<const Config*>(this)->FillKind(*record);
    return &record->head;
  }
  std::unique_ptr<ChannelConfig> CreateDefault() const override { return std::make_unique<Config>(); }

 protected:
  BaseConfig() : ChannelConfig(Type, DefaultFlags) {}
  // Kinds without settings of their own.
  void AssignKind(const Config&) {}
  void FillKind(Record&) const {}
};

class NullConfig final : public BaseConfig<NullConfig, _log_null_channel_config, kNullChannel> {};
class DebuggerConfig final : public BaseConfig<DebuggerConfig, _log_debugger_channel_config, kDebuggerChannel> {};
class ConsoleConfig final
    : public BaseConfig<ConsoleConfig, _log_console_channel_config, kConsoleChannel, 0x1008F4> {};

class FileConfig final : public BaseConfig<FileConfig, _log_file_channel_config, kFileChannel> {
 public:
  FileConfig() = default;
  FileConfig(std::string file_name, bool append_to, bool one_day, std::uint32_t max_size);
  void Serialize(std::vector<std::uint8_t>& out) const override;
  void Deserialize(ConfigStream& stream) override;
  void AssignKind(const FileConfig& source);
  void FillKind(_log_file_channel_config& record) const;

  bool append = true;
  bool oneday = false;
  std::uint32_t maxSize = 1048576;
  std::string file;
};

class SharedFileConfig final
    : public BaseConfig<SharedFileConfig, _log_shared_file_channel_config, kSharedFileChannel, 0x1030F4> {
 public:
  void Serialize(std::vector<std::uint8_t>& out) const override;
  void Deserialize(ConfigStream& stream) override;
  void AssignKind(const SharedFileConfig& source);
  void FillKind(_log_shared_file_channel_config& record) const;

  std::uint32_t maxSize = 33554432;
  std::uint32_t timeout = 3000;
  std::string file;
  bool oneday = false;
};

class FileFolderConfig final
    : public BaseConfig<FileFolderConfig, _log_file_folder_channel_config, kFileFolderChannel> {
 public:
  FileFolderConfig() = default;
  FileFolderConfig(std::string folder_name, std::string file_prefix, std::string file_extension,
                   std::uint32_t max_files, std::uint32_t max_age, std::uint32_t max_size,
                   std::uint32_t scan_period, std::string file_name);
  void Serialize(std::vector<std::uint8_t>& out) const override;
  void Deserialize(ConfigStream& stream) override;
  void AssignKind(const FileFolderConfig& source);
  void FillKind(_log_file_folder_channel_config& record) const;

  std::uint32_t maxSize = 0xFFFFFFFF;
  std::uint32_t maxFiles = 0xFFFFFFFF;
  std::uint32_t maxAge = 168;
  std::uint32_t scanPeriod = 1800000;
  std::string folder;
  std::string file;
  std::string prefix;
  std::string extension;
};

class LogScopeConfig final : public BaseConfig<LogScopeConfig, _log_logscope_config, kLogScopeChannel> {
 public:
  void Serialize(std::vector<std::uint8_t>& out) const override;
  void Deserialize(ConfigStream& stream) override;
  void AssignKind(const LogScopeConfig& source);
  void FillKind(_log_logscope_config& record) const;

  std::string folder;
  std::string prefix;
  std::string extension = "log";
  std::uint32_t maxSize = 1048576;
  std::uint32_t MaxFiles = 10;
  std::uint32_t compress = 1;
  bool oneday = false;
};

class GateConfig final : public BaseConfig<GateConfig, _log_gate_channel_config, kGateChannel> {
 public:
  void Serialize(std::vector<std::uint8_t>& out) const override;
  void Deserialize(ConfigStream& stream) override;
  void AssignKind(const GateConfig& source);
  void FillKind(_log_gate_channel_config& record) const;

  std::string server;
  std::uint32_t port = 0;
  bool filter = true;
};

// One counted reference on a caller's tracer table.
class TracerReference {
 public:
  TracerReference() = default;
  explicit TracerReference(_log_tracer* tracer) : tracer_(tracer) { Take(); }
  TracerReference(const TracerReference& other) : tracer_(other.tracer_) { Take(); }
  TracerReference& operator=(const TracerReference& other);
  ~TracerReference() { Drop(); }
  _log_tracer* get() const { return tracer_; }
  explicit operator bool() const { return tracer_ != nullptr; }

 private:
  void Take() const {
    if (tracer_ != nullptr && tracer_->AddRef != nullptr) tracer_->AddRef(tracer_);
  }
  void Drop() const {
    if (tracer_ != nullptr && tracer_->Release != nullptr) tracer_->Release(tracer_);
  }
  _log_tracer* tracer_ = nullptr;
};

class CustomConfig final : public BaseConfig<CustomConfig, _log_custom_channel_config, kCustomChannel> {
 public:
  void AssignKind(const CustomConfig& source) { TracerIf = source.TracerIf; }
  void FillKind(_log_custom_channel_config& record) const { record.tracer = TracerIf.get(); }

  TracerReference TracerIf;
};

// A new configuration from a caller's C record, or null for no record, an unknown type or a size that is not
// the type's.
std::unique_ptr<ChannelConfig> BuildConfigFromDescription(const _log_channel_config* record);

// The typed record: a "dwrd" type item ahead of the configuration's tagged form. Reading gives null for an
// unknown type (the stream left after the type item) and throws ConfigStreamError where the bytes fail.
void WriteTypedConfig(const ChannelConfig& config, std::vector<std::uint8_t>& out);
std::unique_ptr<ChannelConfig> ReadTypedConfig(ConfigStream& stream);

}  // namespace Logging
