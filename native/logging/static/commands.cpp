// The channel-command interpreter.
#include "logging/commands.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "logging/channel_config.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace Logging {
namespace {

using Words = std::vector<std::string>;

struct Call {
  LoggingManager& manager;
  std::string& reply;
  const Words& words;
  const std::string& raw;

  // "<default>" stands for the current default channel.
  std::string Channel(std::size_t index) const {
    return words[index] == "<default>" ? manager.GetDefaultChannel() : words[index];
  }
  bool Fail(const char* text, std::uint32_t code) const {
    reply = std::string(text) + ResultCodeToText(code);
    return false;
  }
  // The channel's configuration copy, or the retrieval error.
  std::unique_ptr<ChannelConfig> Config(std::size_t index) const {
    std::unique_ptr<ChannelConfig> copy;
    const std::uint32_t code = manager.GetChannelConfigCopy(Channel(index).c_str(), copy);
    if (code != LOGGING_RC_NOERROR || !copy) {
      Fail("Error: unable to retrieve channel config: ", code != 0 ? code : LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
      return nullptr;
    }
    return copy;
  }
  void Retune(std::size_t index, const ChannelConfig& config) const {
    const std::uint32_t code = manager.TuneChannel(Channel(index).c_str(), config);
    if (code != LOGGING_RC_NOERROR) Fail("Error: unable to reconfigure channel: ", code);
  }
};

// Word counts, the command word included; kAny for no upper bound.
constexpr std::size_t kAny = ~std::size_t{0};

void Describe(const Call& call) {
  std::unique_ptr<ChannelConfig> config = call.Config(1);
  if (!config) return;
  const std::string name = call.Channel(1);
  LoggingManager& manager = call.manager;
  std::string text = FormatPair("name", call.words[1], true);
  text += FormatPair("type", ChannelTypeToText(config->GetType()), true);
  text += FormatPair("enabled", config->enabled ? "yes" : "no", true);
  text += FormatPair("level", LevelToText(config->level), true);
  text += FormatPair("flags", FlagsToText(config->flags), true);
  text += FormatPair("msgprefix", config->messagePrefix, true);
  const std::string redirect = manager.GetRedirect(name.c_str());
  text += FormatPair("redirect", redirect.empty() ? "<not redirected>" : redirect, true);
  std::string links;
  for (const std::string& link : manager.GetLinks(name.c_str())) links += (links.empty() ? "" : " ") + link;
  text += FormatPair("links", links.empty() ? "<no links>" : links, false);
  std::string value;
  for (const std::string& property : manager.GetPropertyName(name.c_str(), false))
    if (manager.GetProperty(name.c_str(), property.c_str(), value) == LOGGING_RC_NOERROR)
      text += "," + FormatPair(property, value, false);
  std::string free_form;
  for (const std::string& property : manager.GetPropertyName(name.c_str(), true))
    if (manager.GetProperty(name.c_str(), property.c_str(), value) == LOGGING_RC_NOERROR)
      free_form += "," + FormatPair(property, value, false);
  if (!free_form.empty()) text += "," + FormatPair("props", "1", false) + free_form;
  call.reply = text + ";";
}

void Default(const Call& call) {
  if (call.words.size() == 1) {
    call.reply = FormatPair("name", call.manager.GetDefaultChannel(), false);
    return;
  }
  const std::uint32_t code = call.manager.SetDefaultChannel(call.words[1].c_str());
  if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to set default channel: ", code);
}

void Delete(const Call& call) {
  const std::uint32_t code = call.manager.RemoveChannel(call.Channel(1).c_str());
  if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to delete channel: ", code);
}

void Enable(const Call& call, bool enabled) {
  std::unique_ptr<ChannelConfig> config = call.Config(1);
  if (!config) return;
  config->enabled = enabled;
  call.Retune(1, *config);
}

void Flags(const Call& call) {
  std::unique_ptr<ChannelConfig> config = call.Config(1);
  if (!config) return;
  if (call.words.size() == 2) {
    call.reply = FormatPair("flags", FlagsToText(config->flags), false);
    return;
  }
  std::uint32_t flags = 0;
  for (std::size_t i = 2; i < call.words.size(); ++i) {
    if (!ParseFlag(call.words[i], flags)) {
      call.reply = "Error: invalid flag: " + call.words[i];
      return;
    }
  }
  config->flags = flags;
  call.Retune(1, *config);
}

void SetLevel(const Call& call) {
  std::unique_ptr<ChannelConfig> config = call.Config(1);
  if (!config) return;
  if (call.words.size() == 2) {
    call.reply = LevelToText(config->level);
    return;
  }
  std::int32_t level = 0;
  if (!ParseLevel(call.words[2], level)) {
    call.reply = "Error: invalid level identifier";
    return;
  }
  config->level = level;
  call.Retune(1, *config);
}

void Link(const Call& call) {
  const std::string from = call.Channel(1);
  const std::string to = call.Channel(2);
  if (call.words[0] == "link") {
    const std::uint32_t code = call.manager.LinkChannel(from.c_str(), to.c_str());
    if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to link channels: ", code);
  } else {
    const std::uint32_t code = call.manager.UnlinkChannel(from.c_str(), to.c_str());
    if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to unlink channels: ", code);
  }
}

std::string JoinEntries(const Words& entries) {
  std::string text;
  for (const std::string& entry : entries) text += (text.empty() ? "" : ";") + entry;
  return text;
}

void List(const Call& call) {
  const std::string current = call.manager.GetDefaultChannel();
  Words entries;
  for (const std::string& name : call.manager.ListChannels()) {
    std::unique_ptr<ChannelConfig> config;
    if (call.manager.GetChannelConfigCopy(name.c_str(), config) != LOGGING_RC_NOERROR || !config) continue;
    entries.push_back(FormatPair("name", name, true) + FormatPair("type", ChannelTypeToText(config->GetType()), true) +
                      FormatPair("enabled", config->enabled ? "1" : "0", true) +
                      FormatPair("level", LevelToText(config->level), true) +
                      FormatPair("default", name == current ? "1" : "0", false));
  }
  call.reply = JoinEntries(entries);
}

void Property(const Call& call) {
  const std::string name = call.Channel(1);
  const std::string& word = call.words[2];
  const std::size_t equals = word.find('=');
  if (equals != std::string::npos) {
    const std::string key = word.substr(0, equals);
    const std::string value = call.raw.substr(call.raw.find('=') + 1);
    const std::uint32_t code = call.manager.SetProperty(name.c_str(), key.c_str(), value.c_str());
    if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to set property: ", code);
    return;
  }
  std::string value;
  const std::uint32_t code = call.manager.GetProperty(name.c_str(), word.c_str(), value);
  if (code != LOGGING_RC_NOERROR) {
    call.Fail("Error: unable to get property: ", code);
    return;
  }
  const Words declared = call.manager.GetPropertyName(name.c_str(), false);
  const bool free_form = std::find(declared.begin(), declared.end(), word) == declared.end();
  call.reply = (free_form ? FormatPair("props", "1", true) : std::string()) + FormatPair(word, value, false);
}

void Redirect(const Call& call) {
  const std::string& target = call.words[2];
  const std::string from = call.Channel(1);
  const char* to = target == "<default>" ? "" : target == "<self>" ? NoChannel() : target.c_str();
  const std::uint32_t code = call.manager.RedirectChannel(from.c_str(), to);
  if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to set redirection: ", code);
}

void Statistics(const Call& call) {
  Words entries;
  for (const auto& [name, count] : call.manager.GetStatistics()) {
    std::uint64_t usage = 0;
    const bool exists = call.manager.GetUsageCount(name.c_str(), usage);
    entries.push_back(FormatPair("name", name, true) +
                      FormatPair("count", UnsignedToText(static_cast<std::uint32_t>(count)), true) +
                      FormatPair("exists", exists ? "1" : "0", true) + FormatPair("usageCount", usage, false));
  }
  call.reply = JoinEntries(entries);
}

std::string DescribeTracePoint(const TracePoint& point) {
  return FormatPair("name", UnsignedToText(point.id), true) + FormatPair("count", IntToText(point.hits), true) +
         FormatPair("enabled", point.enabled != 0 ? "1" : "0", true) +
         FormatPair("function", point.name != nullptr ? point.name : "", true) +
         FormatPair("file", point.file != nullptr ? point.file : "", true) +
         FormatPair("line", IntToText(point.line), false);
}

void Trace(const Call& call) {
  const char* const kNotRegistered = "Error: tracepoint with specified id is not registered";
  TracePoint* points = call.manager.GetTracePoints();
  if (call.words.size() == 1) {
    Words entries;
    for (TracePoint* point = points; point != nullptr; point = point->next)
      entries.push_back(DescribeTracePoint(*point));
    call.reply = entries.empty() ? kNotRegistered : JoinEntries(entries);
    return;
  }
  const auto id = static_cast<std::uint32_t>(TextToInt(call.words[1]));
  TracePoint* point = points;
  while (point != nullptr && point->id != id) point = point->next;
  if (point == nullptr) {
    call.reply = kNotRegistered;
  } else if (call.words.size() == 2) {
    call.reply = DescribeTracePoint(*point);
  } else {
    point->enabled = TextToInt(call.words[2]) != 0 ? 1 : 0;
  }
}

// The new configuration of a tune type, or null with the reply set.
std::unique_ptr<ChannelConfig> BuildTuneConfig(const Call& call, const std::string& type,
                                               const std::map<std::string, std::string>& parameters) {
  auto text = [&](const char* key, const std::string& fallback) { return GetParameter(parameters, key, fallback); };
  auto number = [&](const char* key, std::int64_t fallback) {
    return static_cast<std::uint32_t>(TextToInt(GetParameter(parameters, key, fallback)));
  };
  auto required = [&](const char* key, std::string& out) {
    out = text(key, "");
    if (out.empty()) call.reply = "Error: invalid file name";
    return !out.empty();
  };
  if (type == "null") return std::make_unique<NullConfig>();
  if (type == "debugger") return std::make_unique<DebuggerConfig>();
  if (type == "console") return std::make_unique<ConsoleConfig>();
  if (type == "file") {
    auto config = std::make_unique<FileConfig>();
    if (!required("file", config->file)) return nullptr;
    config->append = ParseBool(text("append", "1"));
    config->maxSize = number("maxSize", 1048576);
    return config;
  }
  if (type == "sharedfile") {
    auto config = std::make_unique<SharedFileConfig>();
    if (!required("file", config->file)) return nullptr;
    config->maxSize = number("maxSize", 33554432);
    config->timeout = number("timeout", 3000);
    return config;
  }
  if (type == "filefolder") {
    auto config = std::make_unique<FileFolderConfig>();
    if (!required("folder", config->folder)) return nullptr;
    config->prefix = text("prefix", "");
    config->extension = text("extension", "");
    config->maxFiles = number("maxFiles", -1);
    config->maxAge = number("maxAge", 168);
    config->maxSize = number("maxSize", -1);
    return config;
  }
  if (type == "logscope") {
    auto config = std::make_unique<LogScopeConfig>();
    config->prefix = text("prefix", "");
    config->maxSize = number("maxSize", 1048576);
    config->MaxFiles = number("maxFiles", 10);
    config->compress = ParseCompress(text("compress", "1"));
    return config;
  }
  call.Fail("Error: unable to tune channel: ", LOGGING_RC_INVALID_PARAM);
  return nullptr;
}

void Tune(const Call& call) {
  std::string type = call.words[2];
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto parameters = ParseParameters(call.words.size() > 3 ? call.words[3] : std::string());
  std::unique_ptr<ChannelConfig> config = BuildTuneConfig(call, type, parameters);
  if (!config) return;
  const std::uint32_t code = call.manager.TuneChannel(call.Channel(1).c_str(), *config);
  if (code != LOGGING_RC_NOERROR) call.Fail("Error: unable to tune channel: ", code);
}

struct Command {
  const char* name;
  std::size_t minWords;
  std::size_t maxWords;
  void (*handler)(const Call& call);
};

const Command kCommands[] = {
    {"config", 2, kAny, Describe},
    {"default", 1, 2, Default},
    {"delete", 2, kAny, Delete},
    {"disable", 2, kAny, [](const Call& call) { Enable(call, false); }},
    {"enable", 2, kAny, [](const Call& call) { Enable(call, true); }},
    {"flags", 2, kAny, Flags},
    {"level", 2, kAny, SetLevel},
    {"link", 3, kAny, Link},
    {"list", 1, kAny, List},
    {"prop", 3, kAny, Property},
    {"redirect", 3, kAny, Redirect},
    {"stat", 1, kAny, Statistics},
    {"trace", 1, 3, Trace},
    {"tune", 3, kAny, Tune},
    {"unlink", 3, kAny, Link},
};

}  // namespace

void ExecuteCommand(LoggingManager& manager, PipeConnection* connection, std::string& reply,
                    const std::string& command) {
  Words words = SplitWords(command, ' ');
  reply = "Error: unsupported command";
  if (!words.empty()) {
    std::string& first = words[0];
    std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Command& entry : kCommands) {
      if (first != entry.name) continue;
      if (words.size() < entry.minWords || words.size() > entry.maxWords) {
        reply = "Error: invalid parameters";
      } else {
        reply = "ok";
        entry.handler(Call{manager, reply, words, command});
      }
      break;
    }
  }
  SendReply(connection, reply);
}

void ExecuteCommand(PipeConnection* connection, std::string& reply, const std::string& command) {
  ExecuteCommand(LoggingManager::Instance(), connection, reply, command);
}

void SendReply(PipeConnection* connection, const std::string& text) {
  if (connection == nullptr) return;
  const std::uint32_t length = static_cast<std::uint32_t>(text.size()) + 1;
  const std::uint8_t length_bytes[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length >> 16),
                                        static_cast<std::uint8_t>(length >> 24)};
  if (!connection->Write(kFrameTag, 8, kFrameTimeout)) return;
  if (!connection->Write(length_bytes, 4, kFrameTimeout)) return;
  connection->Write(text.c_str(), length, kFrameTimeout);
}

}  // namespace Logging
