// Configuration from the environment and from XML files.
#include "logging/config_sources.h"

#include <cctype>
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "common/text.h"
#include "logging/channel_config.h"
#include "logging/commands.h"
#include "logging/file_folder.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace Logging {
namespace {

std::string ProgramBaseName() { return StripExtension(GetModuleName()); }

class PropReader final : public BaseReader {
 public:
  PropReader(LoggingManager& manager, std::string channel) : manager_(manager), channel_(std::move(channel)) {}
  void Visit(const xml_parser::tag& element) override {
    if (element.name != "property" || !HasAttribute(element, "name")) return;
    const std::string name = element.GetAttributeText("name", "");
    std::string value;
    if (!element.texts.empty()) Common::EncodeUtf8(value, element.texts[0].c_str());
    manager_.SetProperty(channel_.c_str(), name.c_str(), value.c_str());
    if (!HasAttribute(element, "type")) return;
    const std::string type = element.GetAttributeText("type", "");
    if (type == "dword") {
      std::uint32_t number = 0;
      if (manager_.GetDWordProperty(channel_.c_str(), name.c_str(), number) != LOGGING_RC_NOERROR)
        TraceSelfInfo("PropReader: invalid dword property: %s", value.c_str());
    } else if (type != "string" && !type.empty()) {
      TraceSelfInfo("PropReader: unsupported property type: %s", type.c_str());
    }
  }

 private:
  LoggingManager& manager_;
  std::string channel_;
};

class ConfigReader final : public BaseReader {
 public:
  explicit ConfigReader(LoggingManager& manager) : manager_(manager) {}
  void Visit(const xml_parser::tag& element) override {
    if (!HasAttribute(element, "id")) return;
    const std::string id = element.GetAttributeText("id", "");
    const std::string& name = element.name;
    if (name == "setlevel" && HasAttribute(element, "level")) {
      manager_.SetLevel(id.c_str(), GetEventLevel(element));
    } else if (name == "redirect" && HasAttribute(element, "to")) {
      manager_.RedirectChannel(id.c_str(), element.GetAttributeText("to", "").c_str());
    } else if (name == "link" && HasAttribute(element, "to")) {
      manager_.LinkChannel(id.c_str(), element.GetAttributeText("to", "").c_str());
    } else if (name == "channel" && HasAttribute(element, "type")) {
      ReadChannelElement(manager_, element);
    } else if (name == "default") {
      manager_.SetDefaultChannel(id.c_str());
    }
  }

 private:
  LoggingManager& manager_;
};

// The configuration of a channel element's type with its own attributes, or null for a type files cannot
// build.
std::unique_ptr<ChannelConfig> BuildElementConfig(const xml_parser::tag& element) {
  const std::string type = element.GetAttributeText("type", "");
  auto size_default = [&](bool oneday, std::uint32_t size) { return oneday ? 0xFFFFFFFFu : size; };
  if (type == "null") return std::make_unique<NullConfig>();
  if (type == "debugger") return std::make_unique<DebuggerConfig>();
  if (type == "console") return std::make_unique<ConsoleConfig>();
  if (type == "file") {
    auto config = std::make_unique<FileConfig>();
    config->oneday = GetBoolAttribute(element, "oneday", false);
    config->file = element.GetAttributeText("file", "");
    config->append = GetBoolAttribute(element, "append", true);
    config->maxSize = GetNumberAttribute("maxsize", element, size_default(config->oneday, 1048576));
    return config;
  }
  if (type == "sharedfile") {
    auto config = std::make_unique<SharedFileConfig>();
    config->oneday = GetBoolAttribute(element, "oneday", false);
    config->file = element.GetAttributeText("file", "");
    config->maxSize = GetNumberAttribute("maxsize", element, size_default(config->oneday, 33554432));
    config->timeout = GetNumberAttribute("timeout", element, 3000);
    return config;
  }
  if (type == "filefolder") {
    auto config = std::make_unique<FileFolderConfig>();
    config->folder = element.GetAttributeText("folder", "");
    config->file = element.GetAttributeText("file", "");
    config->prefix = element.GetAttributeText("prefix", "");
    config->extension = element.GetAttributeText("extension", "");
    config->maxFiles = GetNumberAttribute("maxfiles", element, 0xFFFFFFFF);
    config->maxSize = GetNumberAttribute("maxsize", element, 0xFFFFFFFF);
    config->maxAge = GetNumberAttribute("maxage", element, 168);
    config->scanPeriod = GetNumberAttribute("scanperiod", element, 1800000);
    return config;
  }
  if (type == "logscope") {
    auto config = std::make_unique<LogScopeConfig>();
    config->oneday = GetBoolAttribute(element, "oneday", false);
    config->prefix = element.GetAttributeText("prefix", "");
    config->maxSize = GetNumberAttribute("maxsize", element, size_default(config->oneday, 1048576));
    config->MaxFiles = GetNumberAttribute("maxfiles", element, 10);
    config->compress = GetCompressAttribute(element, "compress", "");
    return config;
  }
  return nullptr;
}

bool VisitConfigFile(void* context, const std::string& path, const std::string&, std::int64_t, DWORD) {
  auto* request = static_cast<std::pair<LoggingManager*, std::uint32_t>*>(context);
  return ParseConfigFile(*request->first, path, request->second);
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

void RunInitCommands(LoggingManager& manager, bool post) {
  // The process environment itself: the C library's copy misses later changes.
  const char* name = post ? "LOGGING_POST_INIT_CMD" : "LOGGING_INIT_CMD";
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return;
  std::string commands(size, '\0');
  commands.resize(GetEnvironmentVariableA(name, commands.data(), size));
  std::string reply;
  for (const std::string& command : SplitWords(commands, ';')) ExecuteCommand(manager, nullptr, reply, command);
}

void RunInitCommands(bool post) { RunInitCommands(LoggingManager::Instance(), post); }

void ParseConfigFiles(LoggingManager& manager, const std::string& folder, const std::string& file,
                      std::uint32_t mode) {
  const std::string where = folder.empty() ? GetModuleFolder() : folder;
  if (mode == kNamedConfigFile) {
    ParseNamedConfigFile(manager, where, file);
    return;
  }
  TraceSelfInfo("Parsing configuration files: %s\\*.config", where.c_str());
  std::pair<LoggingManager*, std::uint32_t> request{&manager, mode};
  EnumerateFiles(where, nullptr, "config", VisitConfigFile, &request);
}

void ParseNamedConfigFile(LoggingManager& manager, const std::string& folder, const std::string& file) {
  ParseConfigFile(manager, JoinPath(folder, file), kNamedConfigFile);
}

bool ParseConfigFile(LoggingManager& manager, const std::string& path, std::uint32_t mode) {
  const std::string program = ProgramBaseName();
  if (mode == kOwnConfigFile) {
    const std::string own = program + ".config";
    const std::size_t found = path.find(own);
    if (found == std::string::npos || found + own.size() != path.size()) {
      TraceSelfInfo("Skip %s", path.c_str());
      return true;
    }
  }
  TraceSelfInfo("Processing %s", path.c_str());
  FileStream stream(path);
  std::unique_ptr<xml_parser::tag> root;
  std::uint32_t line = 0, column = 0;
  if (!xml_parser::ParseDocument(root, stream, line, column) || !root) {
    TraceSelfInfo("XML parser error. Line %i, Column %i", static_cast<int>(line), static_cast<int>(column));
    return true;
  }
  const std::string target = root->name == program ? program + "/logging" : std::string("config/logging");
  ConfigReader reader(manager);
  VisitElements(*root, std::string(), target, reader);
  return true;
}

void RunPendingConfiguration(LoggingManager& manager, std::uint32_t mode, const std::string& folder,
                             const std::string& file) {
  ParseConfigFiles(manager, folder, file, mode);
  RunInitCommands(manager, true);
}

void VisitElements(const xml_parser::tag& element, const std::string& parent_path, const std::string& target,
                   BaseReader& visitor) {
  // An explicit stack: a deep document costs no call depth.
  std::vector<std::pair<const xml_parser::tag*, std::string>> pending{{&element, parent_path}};
  while (!pending.empty()) {
    auto [current, parent] = std::move(pending.back());
    pending.pop_back();
    if (parent == target) visitor.Visit(*current);
    const std::string own = parent.empty() ? current->name : parent + "/" + current->name;
    for (auto child = current->children.rbegin(); child != current->children.rend(); ++child)
      pending.emplace_back(child->get(), own);
  }
}

bool HasAttribute(const xml_parser::tag& element, const char* name) {
  return element.attributes.find(name) != element.attributes.end();
}

bool GetBoolAttribute(const xml_parser::tag& element, const char* name, bool fallback) {
  if (!HasAttribute(element, name)) return fallback;
  const std::string text = element.GetAttributeText(name, "");
  if (text == "true") return true;
  if (text == "false") return false;
  return std::strtol(text.c_str(), nullptr, 10) != 0;
}

std::uint32_t GetNumberAttribute(const char* name, const xml_parser::tag& element, std::uint32_t fallback) {
  if (!HasAttribute(element, name)) return fallback;
  std::string text = element.GetAttributeText(name, "");
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return fallback;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text = text.substr(2);
    base = 16;
  } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
    text.pop_back();
    base = 16;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    if (digit < 0 || value > (~std::uint64_t{0} - static_cast<std::uint64_t>(digit)) / base) return fallback;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t GetCompressAttribute(const xml_parser::tag& element, const char* name, const std::string& fallback) {
  return ParseCompress(element.GetAttributeText(name, fallback));
}

std::int32_t GetEventLevel(const xml_parser::tag& element) {
  const std::string text = element.GetAttributeText("level", "information");
  static const struct {
    const char* word;
    std::int32_t level;
  } kLevels[] = {{"debug", 1}, {"information", 2}, {"info", 2}, {"warning", 3}, {"warn", 3}, {"error", 4},
                 {"critical_error", 5}};
  for (const auto& known : kLevels)
    if (text == known.word) return known.level;
  TraceSelfInfo("GetEventLevel: invalid event level value: %s", text.c_str());
  return INFORMATION;
}

std::uint32_t GetFlags(const xml_parser::tag& element) {
  std::uint32_t flags = 0;
  for (const std::string& word : SplitWords(element.GetAttributeText("flags", ""), ' '))
    if (!ParseFlag(word, flags)) TraceSelfInfo("GetFlags: invalid flag value: %s", word.c_str());
  return flags;
}

void ReadChannelElement(LoggingManager& manager, const xml_parser::tag& element) {
  std::unique_ptr<ChannelConfig> config = BuildElementConfig(element);
  if (!config) return;
  config->enabled = GetBoolAttribute(element, "enabled", true);
  config->level = GetEventLevel(element);
  if (HasAttribute(element, "msgprefix")) config->messagePrefix = element.GetAttributeText("msgprefix", "");
  if (HasAttribute(element, "flags")) config->flags = GetFlags(element);
  static const struct {
    const char* attribute;
    std::uint32_t flag;
  } kFlagAttributes[] = {{"timestamp", OF_TIMESTAMP}, {"tzd", OF_TZD},         {"tid", OF_TID},
                         {"pid", OF_PID},             {"pname", OF_PNAME},     {"signature", OF_SIGNATURE},
                         {"dumperror", OF_DUMPERROR}, {"nolf", OF_NOLF},       {"debug", OF_DEBUG},
                         {"dumpline", OF_DUMPLINE},   {"dumpfunction", OF_DUMPFUNCTION},
                         {"highlight", OF_HIGHLIGHT}, {"eol", OF_NATIVE_EOL}};
  for (const auto& entry : kFlagAttributes) {
    if (!HasAttribute(element, entry.attribute)) continue;
    if (GetBoolAttribute(element, entry.attribute, false)) {
      config->flags |= entry.flag;
    } else {
      config->flags &= ~entry.flag;
    }
  }
  if (HasAttribute(element, "stderr")) {
    if (GetBoolAttribute(element, "stderr", true)) {
      config->flags &= ~OF_NOSTDERR;
    } else {
      config->flags |= OF_NOSTDERR;
    }
  }
  const std::string id = element.GetAttributeText("id", "");
  manager.TuneChannel(id.c_str(), *config);
  config.reset();
  if (!element.children.empty()) {
    PropReader reader(manager, id);
    VisitElements(element, std::string(), "channel", reader);
  }
}

}  // namespace Logging
