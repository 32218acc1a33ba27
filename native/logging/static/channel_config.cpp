#include "logging/channel_config.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/assert.h"

extern "C" void* Logging_Malloc(std::uint32_t size) { return std::malloc(size); }
extern "C" void Logging_FreeChannelConfig(_log_channel_config* record) { std::free(record); }

namespace Logging {

void FreeBlock(void* block) { std::free(block); }

// ---- Tagged items

namespace tagged {
namespace {

void WriteTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

void WriteLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::size_t Remaining(const ConfigStream& stream) {
  return stream.position <= stream.size ? stream.size - stream.position : 0;
}

void ExpectTag(ConfigStream& stream, const char (&tag)[5]) {
  const std::size_t start = stream.position;
  if (Remaining(stream) < 4) throw ConfigStreamError{start};
  stream.position += 4;
  if (std::memcmp(stream.data + start, tag, 4) != 0) throw ConfigStreamError{start};
}

std::uint32_t ReadLe32(ConfigStream& stream) {
  if (Remaining(stream) < 4) throw ConfigStreamError{stream.position};
  const std::uint8_t* p = stream.data + stream.position;
  stream.position += 4;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

void WriteDword(std::vector<std::uint8_t>& out, std::uint32_t value) {
  WriteTag(out, "dwrd");
  WriteLe32(out, value);
}

void WriteBool(std::vector<std::uint8_t>& out, bool value) {
  WriteTag(out, "bool");
  out.push_back(value ? 1 : 0);
}

void WriteString(std::vector<std::uint8_t>& out, const std::string& value) {
  WriteTag(out, "str ");
  WriteLe32(out, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

std::uint32_t ReadDword(ConfigStream& stream) {
  ExpectTag(stream, "dwrd");
  return ReadLe32(stream);
}

bool ReadBool(ConfigStream& stream) {
  ExpectTag(stream, "bool");
  if (Remaining(stream) < 1) throw ConfigStreamError{stream.position};
  return stream.data[stream.position++] != 0;
}

void ReadString(ConfigStream& stream, std::string& value) {
  ExpectTag(stream, "str ");
  const std::uint32_t length = ReadLe32(stream);
  // The length is checked before anything is sized from it.
  if (Remaining(stream) < length) {
    value.clear();
    throw ConfigStreamError{stream.position};
  }
  value.assign(reinterpret_cast<const char*>(stream.data + stream.position), length);
  stream.position += length;
}

}  // namespace tagged

using namespace tagged;

// ---- Common part

void ChannelConfig::Serialize(std::vector<std::uint8_t>& out) const {
  WriteDword(out, type);
  WriteBool(out, enabled);
  WriteDword(out, static_cast<std::uint32_t>(level));
  WriteDword(out, flags);
  WriteString(out, messagePrefix);
}

void ChannelConfig::Deserialize(ConfigStream& stream) { DeserializeCommon(stream); }

void ChannelConfig::DeserializeCommon(ConfigStream& stream) {
  type = ReadDword(stream);
  enabled = ReadBool(stream);
  level = static_cast<std::int32_t>(ReadDword(stream));
  flags = ReadDword(stream);
  ReadString(stream, messagePrefix);
}

bool ChannelConfig::AssignCommon(const ChannelConfig& source) {
  const bool same = GetType() == source.GetType();
  if (!same) Common::AssertionFailed("GetType() == source.GetType()", "logging/include/channel_config", __LINE__);
  if (&source == this) return false;
  enabled = source.enabled;
  level = source.level;
  flags = source.flags;
  messagePrefix = source.messagePrefix;
  return same;
}

void ChannelConfig::FillHead(_log_channel_config& head, std::uint32_t size) const {
  head.size = size;
  head.type = type;
  head.enabled = enabled ? 1 : 0;
  head.level = level;
  head.flags = flags;
  head.prefix = messagePrefix.c_str();
}

// ---- Kinds

FileConfig::FileConfig(std::string file_name, bool append_to, bool one_day, std::uint32_t max_size)
    : append(append_to), oneday(one_day), maxSize(max_size), file(std::move(file_name)) {}

void FileConfig::Serialize(std::vector<std::uint8_t>& out) const {
  ChannelConfig::Serialize(out);
  WriteBool(out, append);
  WriteBool(out, oneday);
  WriteDword(out, maxSize);
  WriteString(out, file);
}

void FileConfig::Deserialize(ConfigStream& stream) {
  DeserializeCommon(stream);
  append = ReadBool(stream);
  oneday = ReadBool(stream);
  maxSize = ReadDword(stream);
  ReadString(stream, file);
}

void FileConfig::AssignKind(const FileConfig& source) {
  append = source.append;
  oneday = source.oneday;
  maxSize = source.maxSize;
  file = source.file;
}

void FileConfig::FillKind(_log_file_channel_config& record) const {
  record.append = append;
  record.oneday = oneday;
  record.maxSize = maxSize;
  record.file = file.c_str();
}

void SharedFileConfig::Serialize(std::vector<std::uint8_t>& out) const {
  ChannelConfig::Serialize(out);
  WriteDword(out, maxSize);
  WriteDword(out, timeout);
  WriteString(out, file);
  WriteBool(out, oneday);
}

void SharedFileConfig::Deserialize(ConfigStream& stream) {
  DeserializeCommon(stream);
  maxSize = ReadDword(stream);
  timeout = ReadDword(stream);
  ReadString(stream, file);
  oneday = ReadBool(stream);
}

void SharedFileConfig::AssignKind(const SharedFileConfig& source) {
  maxSize = source.maxSize;
  timeout = source.timeout;
  file = source.file;
  oneday = source.oneday;
}

void SharedFileConfig::FillKind(_log_shared_file_channel_config& record) const {
  record.maxSize = maxSize;
  record.timeout = timeout;
  record.file = file.c_str();
  record.oneday = oneday;
}

FileFolderConfig::FileFolderConfig(std::string folder_name, std::string file_prefix, std::string file_extension,
                                   std::uint32_t max_files, std::uint32_t max_age, std::uint32_t max_size,
                                   std::uint32_t scan_period, std::string file_name)
    : maxSize(max_size),
      maxFiles(max_files),
      maxAge(max_age),
      scanPeriod(scan_period),
      folder(std::move(folder_name)),
      file(std::move(file_name)),
      prefix(std::move(file_prefix)),
      extension(std::move(file_extension)) {}

void FileFolderConfig::Serialize(std::vector<std::uint8_t>& out) const {
  ChannelConfig::Serialize(out);
  WriteDword(out, maxSize);
  WriteDword(out, maxFiles);
  WriteDword(out, maxAge);
  WriteDword(out, scanPeriod);
  WriteString(out, folder);
  WriteString(out, file);
  WriteString(out, prefix);
  WriteString(out, extension);
}

void FileFolderConfig::Deserialize(ConfigStream& stream) {
  DeserializeCommon(stream);
  maxSize = ReadDword(stream);
  maxFiles = ReadDword(stream);
  maxAge = ReadDword(stream);
  scanPeriod = ReadDword(stream);
  ReadString(stream, folder);
  ReadString(stream, file);
  ReadString(stream, prefix);
  ReadString(stream, extension);
}

void FileFolderConfig::AssignKind(const FileFolderConfig& source) {
  maxSize = source.maxSize;
  maxFiles = source.maxFiles;
  maxAge = source.maxAge;
  scanPeriod = source.scanPeriod;
  folder = source.folder;
  file = source.file;
  prefix = source.prefix;
  extension = source.extension;
}

void FileFolderConfig::FillKind(_log_file_folder_channel_config& record) const {
  record.maxSize = maxSize;
  record.maxFiles = maxFiles;
  record.maxAge = maxAge;
  record.scanPeriod = scanPeriod;
  record.folder = folder.c_str();
  record.file = file.c_str();
  record.prefix = prefix.c_str();
  record.extension = extension.c_str();
}

void LogScopeConfig::Serialize(std::vector<std::uint8_t>& out) const {
  ChannelConfig::Serialize(out);
  WriteString(out, folder);
  WriteString(out, prefix);
  WriteString(out, extension);
  WriteDword(out, maxSize);
  WriteDword(out, MaxFiles);
  WriteDword(out, compress);
  WriteBool(out, oneday);
}

void LogScopeConfig::Deserialize(ConfigStream& stream) {
  DeserializeCommon(stream);
  ReadString(stream, folder);
  ReadString(stream, prefix);
  ReadString(stream, extension);
  maxSize = ReadDword(stream);
  MaxFiles = ReadDword(stream);
  compress = ReadDword(stream);
  oneday = ReadBool(stream);
}

void LogScopeConfig::AssignKind(const LogScopeConfig& source) {
  folder = source.folder;
  prefix = source.prefix;
  extension = source.extension;
  maxSize = source.maxSize;
  MaxFiles = source.MaxFiles;
  compress = source.compress;
  oneday = source.oneday;
}

void LogScopeConfig::FillKind(_log_logscope_config& record) const {
  record.folder = folder.c_str();
  record.prefix = prefix.c_str();
  record.extension = extension.c_str();
  record.maxSize = maxSize;
  record.MaxFiles = MaxFiles;
  record.compress = compress;
  record.oneday = oneday;
}

void GateConfig::Serialize(std::vector<std::uint8_t>& out) const {
  ChannelConfig::Serialize(out);
  WriteString(out, server);
  WriteDword(out, port);
  WriteBool(out, filter);
}

void GateConfig::Deserialize(ConfigStream& stream) {
  DeserializeCommon(stream);
  ReadString(stream, server);
  port = ReadDword(stream);
  filter = ReadBool(stream);
}

void GateConfig::AssignKind(const GateConfig& source) {
  server = source.server;
  port = source.port;
  filter = source.filter;
}

void GateConfig::FillKind(_log_gate_channel_config& record) const {
  record.server = server.c_str();
  record.port = port;
  record.filter = filter;
}

// The new reference is taken before the old one goes, so that re-assigning the same table never lets its
// count reach zero in between.
TracerReference& TracerReference::operator=(const TracerReference& other) {
  other.Take();
  Drop();
  tracer_ = other.tracer_;
  return *this;
}

// ---- From a C record

namespace {

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

void ReadHead(ChannelConfig& config, const _log_channel_config& head) {
  config.enabled = head.enabled != 0;
  config.level = head.level;
  config.flags = head.flags;
  config.messagePrefix = Text(head.prefix);
}

template <class Config>
std::unique_ptr<Config> Build(const _log_channel_config* head) {
  if (head->size != Config::kRecordSize) return nullptr;
  auto config = std::make_unique<Config>();
  ReadHead(*config, *head);
  return config;
}

template <class Config>
const typename Config::RecordType& Tail(const _log_channel_config* head) {
  return *reinterpret_cast<const typename Config::RecordType*>(head);
}

}  // namespace

std::unique_ptr<ChannelConfig> BuildConfigFromDescription(const _log_channel_config* head) {
  if (head == nullptr || head->size < sizeof(_log_channel_config)) return nullptr;
  switch (head->type) {
    case kNullChannel:
      return Build<NullConfig>(head);
    case kDebuggerChannel:
      return Build<DebuggerConfig>(head);
    case kConsoleChannel:
      return Build<ConsoleConfig>(head);
    case kCustomChannel: {
      auto config = Build<CustomConfig>(head);
      if (config) config->TracerIf = TracerReference(Tail<CustomConfig>(head).tracer);
      return config;
    }
    case kFileChannel: {
      auto config = Build<FileConfig>(head);
      if (!config) return nullptr;
      const auto& record = Tail<FileConfig>(head);
      config->append = record.append != 0;
      config->oneday = record.oneday != 0;
      config->maxSize = record.maxSize;
      config->file = Text(record.file);
      return config;
    }
    case kGateChannel: {
      auto config = Build<GateConfig>(head);
      if (!config) return nullptr;
      const auto& record = Tail<GateConfig>(head);
      config->server = Text(record.server);
      config->port = record.port;
      config->filter = record.filter != 0;
      return config;
    }
    case kSharedFileChannel: {
      auto config = Build<SharedFileConfig>(head);
      if (!config) return nullptr;
      const auto& record = Tail<SharedFileConfig>(head);
      config->maxSize = record.maxSize;
      config->timeout = record.timeout;
      config->file = Text(record.file);
      config->oneday = record.oneday != 0;
      return config;
    }
    case kLogScopeChannel: {
      auto config = Build<LogScopeConfig>(head);
      if (!config) return nullptr;
      const auto& record = Tail<LogScopeConfig>(head);
      config->folder = Text(record.folder);
      config->prefix = Text(record.prefix);
      config->extension = Text(record.extension);
      config->maxSize = record.maxSize;
      config->MaxFiles = record.MaxFiles;
      config->compress = record.compress;
      config->oneday = record.oneday != 0;
      return config;
    }
    case kFileFolderChannel: {
      auto config = Build<FileFolderConfig>(head);
      if (!config) return nullptr;
      const auto& record = Tail<FileFolderConfig>(head);
      config->maxSize = record.maxSize;
      config->maxFiles = record.maxFiles;
      config->maxAge = record.maxAge;
      config->scanPeriod = record.scanPeriod;
      config->folder = Text(record.folder);
      config->file = Text(record.file);
      config->prefix = Text(record.prefix);
      config->extension = Text(record.extension);
      return config;
    }
    default:
      return nullptr;
  }
}

// ---- Typed record

namespace {

std::unique_ptr<ChannelConfig> DefaultOfType(std::uint32_t type) {
  switch (type) {
    case kNullChannel:
      return std::make_unique<NullConfig>();
    case kDebuggerChannel:
      return std::make_unique<DebuggerConfig>();
    case kConsoleChannel:
      return std::make_unique<ConsoleConfig>();
    case kFileChannel:
      return std::make_unique<FileConfig>();
    case kCustomChannel:
      return std::make_unique<CustomConfig>();
    case kLogScopeChannel:
      return std::make_unique<LogScopeConfig>();
    case kGateChannel:
      return std::make_unique<GateConfig>();
    case kFileFolderChannel:
      return std::make_unique<FileFolderConfig>();
    case kSharedFileChannel:
      return std::make_unique<SharedFileConfig>();
    default:
      return nullptr;
  }
}

}  // namespace

void WriteTypedConfig(const ChannelConfig& config, std::vector<std::uint8_t>& out) {
  WriteDword(out, config.GetType());
  config.Serialize(out);
}

std::unique_ptr<ChannelConfig> ReadTypedConfig(ConfigStream& stream) {
  std::unique_ptr<ChannelConfig> config = DefaultOfType(ReadDword(stream));
  if (config) config->Deserialize(stream);  // a failure destroys the half-built configuration on its way out
  return config;
}

}  // namespace Logging
