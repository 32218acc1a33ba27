#include "mulvet/include/mulvet/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mulvet/include/mulvet/console.h"
#include "mulvet/include/mulvet/pipe_client.h"

namespace Mulvet {
namespace {

constexpr char kYellow[] = "\33[1;33m";
constexpr char kBrightCyan[] = "\33[1;36m";
constexpr char kDimCyan[] = "\33[0;36m";
constexpr char kBlue[] = "\33[0;44m";
constexpr char kConfigHeader[] = "\33[1;33mParameter           Value\n";

using Words = std::vector<std::string>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string NameOf(const PropertyList& record) {
  std::string name = record.Get("name");
  return name.empty() ? "<default>" : name;
}

long Number(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

bool Refuse(const char* message) {
  Print("\33[1;31mError: %s\n", message);
  State().failed = true;
  return false;
}

bool Send(const std::string& text) {
  if (SendCommand(text)) return true;
  State().failed = true;
  return false;
}

void ListPairs(const PropertyList& record) {
  bool props = false;
  for (const auto& [name, value] : record.Pairs()) {
    if (name == "props") {
      props = true;
      continue;
    }
    const std::string shown = Pad(name.empty() ? "<default>" : name, 20);
    if (props)
      Print("\33[0;35m%s%s\n", shown.c_str(), value.c_str());
    else
      Print("\33[1;36m%s\33[1;37m%s\n", shown.c_str(), value.c_str());
  }
}

constexpr char kHelp[] =
    "\33[1;33mSupported commands:\n"
    "\33[1;36mconfig <ID>\t\t\33[1;37mdisplay channel configuration\n"
    "\33[1;36mdefault [<ID>]\t\t\33[1;37mget or set default channel\n"
    "\33[1;36mdelete <ID>\t\t\33[1;37mdelete channel\n"
    "\33[1;36mdisable <ID>\t\t\33[1;37mdisable channel\n"
    "\33[1;36menable <ID>\t\t\33[1;37menable channel\n"
    "\33[1;36mexit\t\t\t\33[1;37mexit application\n"
    "\33[1;36mflags <ID> [f1 f2 ...]\t\33[1;37mget of set flags for channel. Supported flags:\n"
    "\33[1;30m\t\t\t timestamp\n\t\t\t tid\n\t\t\t signature\n\t\t\t dumperror\n\t\t\t nolf\n\t\t\t "
    "highlight\n"
    "\33[1;36mhelp\t\t\t\33[1;37mprint this help text\n"
    "\33[1;36mlevel <ID> [<lvl>]\t\33[1;37mset filter level. Possible values for <lvl>:\n"
    "\33[1;30m\t\t\t DEBUG_TRACE\n\t\t\t INFORMATION\n\t\t\t WARNING\n\t\t\t ERROR_TRACE\n\t\t\t "
    "CRITICAL_ERROR\n"
    "\t\t\t BLOCKED\n"
    "\33[1;36mlink <ID> <TO>\t\t\33[1;37mlink <ID> to channel <TO>\n"
    "\33[1;36mlist\t\t\t\33[1;37mdisplay list of existing channels\n"
    "\33[1;36mprop <ID> name[=val]\t\33[1;37mget or set property\n"
    "\33[1;36mredirect <ID> <TO>\t\33[1;37mredirect output of <ID> to channel <TO>\n"
    "\t\t\t<TO> can be <self> to remove redirection.\n"
    "\33[1;36mstat\t\t\t\33[1;37mdisplay channel usage statistics\n"
    "\33[1;36mtrace [id [0|1]]\t\33[1;37mdisplay tracepoints. enable/disable tracepoint\n"
    "\33[1;36mtune <ID> <type>\t\33[1;37mcreate or reconfigure channel. <type> can be one of\n"
    "\33[1;30m\t\t\t null\n\t\t\t debugger\n\t\t\t console\n\t\t\t file\n\t\t\t sharedfile\n\t\t\t logscope\n"
    "\33[1;36munlink <ID> <FROM>\t\33[1;37munlink <ID> from <FROM>\n"
    "\n\33[1;37m<ID> can be <default> to specify default channel.\n";

bool Help(const std::string&, const Words&) {
  Print("%s", kHelp);
  return false;
}

bool Exit(const std::string&, const Words&) {
  return true;
}

bool Config(const std::string& line, const Words& words) {
  if (words.size() < 2) return Refuse("name of channel is not specified");
  if (words.size() > 2) return Refuse("invalid parameters");
  if (!Send(line)) return false;
  Print("%s", kConfigHeader);
  for (const auto& record : ParseResponse())
    if (record.Has("name")) ListPairs(record);
  return false;
}

bool Default(const std::string& line, const Words& words) {
  if (words.size() > 2) return Refuse("you should specify ID of channel to be set as default");
  if (words.size() == 2 && Lower(words[1]) == "<default>") return Refuse("invalid ID value");
  if (!Send(line)) return false;
  for (const auto& record : ParseResponse())
    if (record.Has("name")) Print("\33[1;33m%s\n", record.Get("name").c_str());
  return false;
}

bool Channel(const std::string& line, const Words& words) {
  if (words.size() < 2) return Refuse("name of channel is not specified");
  if (words.size() > 2) return Refuse("invalid parameters");
  Send(line);
  return false;
}

bool Flags(const std::string& line, const Words& words) {
  if (words.size() < 2) return Refuse("you should specify ID of channel");
  if (!Send(line)) return false;
  for (const auto& record : ParseResponse())
    if (record.Has("flags")) Print("%s\n", (kYellow + record.Get("flags")).c_str());
  return false;
}

bool Level(const std::string& line, const Words& words) {
  if (words.size() < 2) return Refuse("you should specify ID of channel and level to set");
  if (Send(line)) Print("\33[1;33m%s\n", Response);
  return false;
}

bool Link(const std::string& line, const Words& words) {
  if (words.size() != 3) return Refuse("you should specify two IDs of channels to link");
  Send(line);
  return false;
}

bool List(const std::string& line, const Words& words) {
  if (words.size() != 1) return Refuse("invalid parameters");
  if (!Send(line)) return false;
  const auto records = ParseResponse();
  if (!records.empty()) Print("\33[1;33mID                  Type       Enabled   Level\n");
  for (const auto& record : records) {
    if (!record.Has("name")) continue;
    const bool enabled = Number(record.Get("enabled")) != 0;
    std::string row = Number(record.Get("default")) != 0 ? kBlue : "";
    row += enabled ? kBrightCyan : kDimCyan;
    row += Pad(NameOf(record), 20) + Pad(record.Get("type"), 10) + " ";
    row += enabled ? "yes       " : "no        ";
    row += record.Get("level") + "\33[0m\n";
    Print("%s", row.c_str());
  }
  return false;
}

bool Prop(const std::string& line, const Words& words) {
  if (words.size() < 3) return Refuse("you should specify ID of channel and name/value of property");
  if (!Send(line)) return false;
  const auto records = ParseResponse();
  if (!records.empty()) Print("%s", kConfigHeader);
  for (const auto& record : records) ListPairs(record);
  return false;
}

bool Redirect(const std::string& line, const Words& words) {
  if (words.size() != 3) return Refuse("you should specify two IDs of channels: source and target");
  Send(line);
  return false;
}

bool Stat(const std::string& line, const Words&) {
  if (!Send(line)) return false;
  const auto records = ParseResponse();
  if (records.empty()) {
    Print("\33[1;33m%s\n", "Logging functions were never called");
    return false;
  }
  Print("\33[1;33mID                  Accessed        Events\n");
  for (const auto& record : records) {
    if (!record.Has("name")) continue;
    std::string row = Number(record.Get("exists")) != 0 ? kBrightCyan : kDimCyan;
    row += Pad(NameOf(record), 20) + Pad(record.Get("count"), 16) + record.Get("usageCount");
    Print("%s\n", row.c_str());
  }
  return false;
}

bool Trace(const std::string& line, const Words& words) {
  if (!Send(line)) return false;
  const auto records = ParseResponse();
  const bool table = words.size() == 1;
  if (table && !records.empty())
    Print("\33[1;33mID     Called  State    Function                 Location\n");
  for (const auto& record : records) {
    const bool enabled = Number(record.Get("enabled")) != 0;
    const char* colour = enabled ? kBrightCyan : kDimCyan;
    std::string function = record.Get("function");
    std::string file = record.Get("file");
    if (table) {
      if (function.size() > 24) function.resize(24);
      // The last 22 characters at most: a text of 21 keeps all of them.
      if (file.size() > 20) file = ".." + file.substr(file.size() - std::min<std::size_t>(22, file.size()));
      Print("%s%-6s %-7s %-8s %-24s %-20s(%s)\n", colour, record.Get("name").c_str(),
            record.Get("count").c_str(), enabled ? "enabled" : "disabled", function.c_str(), file.c_str(),
            record.Get("line").c_str());
      continue;
    }
    Print("%sID\t\t%s\n", colour, record.Get("name").c_str());
    Print("%sEnabled\t\t%s\n", colour, enabled ? "yes" : "no");
    Print("%sCalled\t\t%s\n", colour, record.Get("count").c_str());
    Print("%sFunction\t%s()\n", colour, function.c_str());
    Print("%sFile\t\t%s\n", colour, file.c_str());
    Print("%sLine\t\t%s\n", colour, record.Get("line").c_str());
  }
  return false;
}

struct TuneParameter {
  const char* prompt;
  const char* name;
};

std::vector<TuneParameter> TuneParameters(const std::string& type) {
  if (type == "filefolder")
    return {{" folder: ", "folder"},      {" prefix: ", "prefix"},  {" extension: ", "extension"},
            {" max files: ", "maxFiles"}, {" max age: ", "maxAge"}, {" max size: ", "maxSize"}};
  if (type == "file")
    return {
        {" file name: ", "file"}, {" append (bool): ", "append"}, {" max file size (bytes): ", "maxSize"}};
  if (type == "sharedfile")
    return {
        {" file name: ", "file"}, {" timeout (ms): ", "timeout"}, {" max file size (bytes): ", "maxSize"}};
  if (type == "logscope")
    return {{" prefix: ", "prefix"},
            {" max file size (bytes): ", "maxSize"},
            {" max file count: ", "maxFiles"},
            {" compress (true/false/old): ", "compress"}};
  return {};
}

bool Tune(const std::string& line, const Words& words) {
  if (words.size() < 3) return Refuse("you should specify ID and type of channel");
  std::string request = line;
  if (State().interactive) {
    bool first = true;
    for (const auto& parameter : TuneParameters(Lower(words[2]))) {
      Print("%s", parameter.prompt);
      std::string answer;
      ReadLine(answer);
      request += (first ? " " : ",") + std::string(parameter.name) + "=" + answer;
      first = false;
    }
  }
  Send(request);
  return false;
}

struct Command {
  const char* word;
  bool (*handler)(const std::string& line, const Words& words);
};

constexpr Command kCommands[] = {
    {"?", Help},          {"config", Config},     {"default", Default}, {"delete", Channel},
    {"disable", Channel}, {"enable", Channel},    {"exit", Exit},       {"flags", Flags},
    {"help", Help},       {"level", Level},       {"link", Link},       {"list", List},
    {"prop", Prop},       {"redirect", Redirect}, {"stat", Stat},       {"trace", Trace},
    {"tune", Tune},       {"unlink", Link},
};

}  // namespace

bool PropertyList::Has(const std::string& name) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&name](const auto& pair) { return pair.first == name; });
}

std::string PropertyList::Get(const std::string& name) const {
  for (const auto& [key, value] : pairs_)
    if (key == name) return value;
  return {};
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::vector<PropertyList> ParseResponse() {
  auto texts = SplitText(Response, ';');
  std::sort(texts.begin(), texts.end());
  std::vector<PropertyList> records;
  for (const auto& text : texts) {
    PropertyList record;
    for (const auto& item : SplitText(text, ',')) {
      const auto equals = item.find('=');
      if (equals != std::string::npos) record.Add(item.substr(0, equals), item.substr(equals + 1));
    }
    if (!record.Empty()) records.push_back(std::move(record));
  }
  return records;
}

bool ExecuteCommand(const std::string& line, const std::vector<std::string>& words) {
  const std::string word = Lower(words.empty() ? std::string() : words[0]);
  for (const auto& command : kCommands)
    if (word == command.word) return command.handler(line, words);
  Print("\33[1;31mError: unsupported command\n");
  State().failed = true;
  return false;
}

}  // namespace Mulvet
