/*
 * Keeps the table of named logging channels and carries out the requests that create, tune, link,
 * redirect, query and remove them. A request checks its arguments, takes the channel lock (shared
 * to look, through ChangeHold to alter the table), resolves the name to channels and then works on
 * their back ends. Links and redirections are stored in the back ends as names, so following one
 * goes through the table again. Some requests create a predefined channel on first use, which
 * under a shared hold means giving that hold up for a moment. Level answers for local channels are
 * also stored in levels_ under a generation number.
 */
#include "logging/manager.h"

#include <cstring>
#include <regex>

#include "common/assert.h"
#include "logging/file_folder.h"
#include "logging/file_io.h"
#include "logging/gate_backend.h"
#include "logging/locks.h"
#include "logging/log_scope.h"
#include "logging/simple_backends.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/manager";

// Picks the one candidate by length before comparing text, so an ordinary name costs at most one
// comparison. The panic channel's name has to be five characters long to be recognised here.
bool IsPredefinedChannel(const std::string& name) {
  switch (name.size()) {
    case 4:
      return name == "null";
    case 5:
      return name == kPanicChannel;
    case 8:
      return name == "debugger";
    default:
      return false;
  }
}

// Has to know the same names as IsPredefinedChannel: EnsurePredefinedChannel treats a null result
// as a failed assertion.
std::unique_ptr<ChannelConfig> CreatePredefinedConfig(const std::string& name) {
  if (name == "null") return std::make_unique<NullConfig>();
  if (name == "debugger" || name == kPanicChannel) return std::make_unique<DebuggerConfig>();
  return nullptr;
}

// Used by TuneChannel, so a name such as "my log" or "a#b" cannot be given a configuration.
bool HasRefusedCharacter(const std::string& name) { return name.find_first_of(" \t#") != std::string::npos; }

// Used in trace output only; an unknown type gives an empty text rather than null, so the result
// can go straight to %s.
const char* TypeText(std::uint32_t type) {
  switch (type) {
    case kNullChannel: return "(null)";
    case kDebuggerChannel: return "(debugger)";
    case kConsoleChannel: return "(console)";
    case kFileChannel: return "(file)";
    case kSharedFileChannel: return "(shared file)";
    case kCustomChannel: return "(custom)";
    case kLogScopeChannel: return "(logscope)";
    case kGateChannel: return "(gate)";
    case kFileFolderChannel: return "(filefolder)";
    default: return "";
  }
}

// An unconfigured back end of the type; null for a type without one. The file kinds take the log folder,
// the gate the manager's port range.
Backend* MakeBackend(std::uint32_t type, const std::string& log_folder, LoggingManager& manager) {
  // The back end returned is owned by the caller; CreateChannel puts it into a shared pointer at
  // once.
  switch (type) {
    case kGateChannel: return new GateBackend(manager.MinGatePort(), manager.MaxGatePort(), manager);
    case kFileChannel: return new FileBackend(log_folder);
    case kSharedFileChannel: return new SharedFileBackend(log_folder);
    case kFileFolderChannel: return new FileFolderBackend(log_folder);
    case kLogScopeChannel: return new LogScopeBackend(log_folder);
    case kNullChannel: return new NullBackend;
    case kDebuggerChannel: return new DebuggerBackend;
    case kConsoleChannel: return new ConsoleBackend;
    case kCustomChannel: return new CustomBackend;
    default: return nullptr;
  }
}

// Replaces the executable's file name with FatalError.log: C:\app\server.exe is cut at its last
// backslash to C:\app, gets the separator back and becomes C:\app\FatalError.log.
std::string FatalErrorPath() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // Built from the returned length, so a failed call, which returns 0, gives an empty folder and
  // the result \FatalError.log.
  std::string folder(path, length);
  const std::size_t slash = folder.rfind('\\');
  folder.erase(slash == std::string::npos ? 0 : slash);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder + "FatalError.log";
}

}  // namespace

// One cached attempt at compiling a pattern. Failures are kept as well, so a bad pattern is not
// compiled again on each use but still reports its error each time.
struct LoggingManager::CompiledPattern {
  std::unique_ptr<std::regex> expression;  // null: the text did not compile
  std::string error;
};

// The local static is constructed once even when several threads arrive together, as the language
// guarantees.
LoggingManager& LoggingManager::Instance() {
  static LoggingManager manager;
  return manager;
}

namespace {
// The process's manager exists before the program's main code runs.
[[maybe_unused]] const LoggingManager& g_constructed = LoggingManager::Instance();
}  // namespace

LoggingManager::LoggingManager()
    : tracer_{{TracerAddRef, TracerRelease, TracerLog, TracerLogEx, TracerLogRecord}, this},
      fatalErrorLogPath_(FatalErrorPath()),
      records_(new LogRecord[kEntries]) {}

// Shutdown is announced before the table is touched. After that either the whole table is left
// behind, or the channels are closed first and the panic hook is released last.
LoggingManager::~LoggingManager() {
  BeginShutdown();
  if (abandonChannels_) {
    // Moving the table into an object that is not deleted keeps the member's own destructor from
    // destroying the back ends.
    new Table(std::move(channels_));  // left to the system with the process, as is the panic hook
    panicHook_ = nullptr;
    return;
  }
  RemoveAllChannels();
  Common::RecursiveMutex::Guard guard(&panicLock_);
  if (panicHook_ != nullptr) panicHook_->entries.Release(&panicHook_->entries);
  panicHook_ = nullptr;
}

// ---- Names

std::string LoggingManager::ResolveName(const char* name) const {
  // Null and the empty string both stand for the default channel. Call this with the channel lock
  // held, because defaultChannel_ changes under the write hold.
  return name == nullptr || *name == 0 ? defaultChannel_ : std::string(name);
}

// A pattern is the prefix "re:" followed by a regular expression, as in "re:net.*". The prefix is
// case-sensitive, and null is not a pattern.
bool LoggingManager::IsPatternName(const char* name) const {
  return name != nullptr && !IsNoChannel(name) && std::strncmp(name, "re:", 3) == 0;
}

// Returns the names in the table that match the expression, which comes without its "re:" prefix.
// The caller holds the channel lock; patternsLock_ covers only the cache of compiled patterns and
// is not held while compiling or matching.
std::vector<std::string> LoggingManager::MatchChannels(const std::string& pattern) {
  std::vector<std::string> matches;
  std::shared_ptr<const CompiledPattern> compiled;
  {
    Common::RecursiveMutex::Guard guard(&patternsLock_);
    auto found = patterns_.find(pattern);
    if (found != patterns_.end()) compiled = found->second;
  }
  if (!compiled) {
    auto made = std::make_shared<CompiledPattern>();
    try {
      made->expression = std::make_unique<std::regex>(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
      // The text falls back to "?" so that the trace line has something to show.
      made->error = error.what() != nullptr && *error.what() != 0 ? error.what() : "?";
    }
    Common::RecursiveMutex::Guard guard(&patternsLock_);
    // Two threads may compile the same pattern at once. emplace keeps the first one stored, and
    // the later thread goes on with that instead of its own.
    compiled = patterns_.emplace(pattern, made).first->second;
  }
  if (!compiled->expression) {
    TraceSelfInfo("regex_error caught: %s", compiled->error.c_str());
    return matches;
  }
  for (const auto& entry : channels_) {
    const std::string& name = entry.first;
    // Matching can throw too, for instance when an expression grows too complex. The search then
    // stops and the names found so far are returned.
    try {
      // The whole name has to match: "net" selects "net" but not "net.http", which needs "net.*".
      if (!std::regex_match(name, *compiled->expression)) continue;
    } catch (const std::regex_error& error) {
      TraceSelfInfo("regex_error caught: %s", error.what() != nullptr && *error.what() != 0 ? error.what() : "?");
      break;
    }
    matches.push_back(name);
  }
  return matches;
}

// A pattern gives any number of names, a plain name one or none; an empty result means that
// nothing exists, and nothing is created here. The names are copies, so callers may change the
// table while walking through them.
std::vector<std::string> LoggingManager::ResolveChannels(const char* name) {
  std::vector<std::string> selected;
  if (IsPatternName(name)) {
    selected = MatchChannels(std::string(name + 3));
  } else {
    std::string resolved = ResolveName(name);
    if (channels_.count(resolved) != 0) selected.push_back(std::move(resolved));
  }
  return selected;
}

// The shared pointer returned keeps the back end alive even if the channel is erased while the
// caller still uses it.
std::shared_ptr<Backend> LoggingManager::Find(const std::string& name) const {
  auto found = channels_.find(name);
  return found == channels_.end() ? nullptr : found->second;
}

// Call under the write hold; the iterator is invalid afterwards. If the lock is also held for
// reading, a reader further up may still be using the back end, so retired_ keeps a reference to
// it.
void LoggingManager::Erase(Table::iterator found) {
  KeepRoutedCount(*found->second);
  if (channelsLock_.HeldForReading()) retired_.push_back(found->second);
  channels_.erase(found);
}

// Under the write hold, when a channel goes: its routed records stay counted for its name.
void LoggingManager::KeepRoutedCount(Backend& backend) {
  if (backend.dispatchCount != nullptr)
    backend.dispatchCount->Add(static_cast<std::int32_t>(backend.routedCount.Load()));
}

// Tells whether the channel exists, creating it first if its name is predefined. It may insert
// into the table and so needs the write hold.
bool LoggingManager::EnsurePredefinedChannel(const std::string& name) {
  if (channels_.count(name) != 0) return true;
  if (!IsPredefinedChannel(name)) return false;
  std::unique_ptr<ChannelConfig> config = CreatePredefinedConfig(name);
  if (!config) {
    Common::AssertionFailed("config", kUnit, __LINE__);
    return false;
  }
  if (CreateChannel(name, *config) != LOGGING_RC_NOERROR)
    Common::AssertionFailed("code == LOGGING_RC_NOERROR", kUnit, __LINE__);
  return channels_.count(name) != 0;
}

// With the lock held shared: the upgrade, after which the caller looks its channels up again.
void LoggingManager::EnsurePredefinedShared(const std::string& name) {
  // Leaves early for ordinary names and existing channels, so the costly upgrade happens only when
  // there is something to create.
  if (!IsPredefinedChannel(name) || channels_.count(name) != 0) return;
  // The shared hold is given up before the write hold is taken, and comes back only after the
  // write hold has ended, since locals are destroyed in reverse order. Other threads can change
  // the table in between, so iterators from before the call are no good, and
  // EnsurePredefinedChannel looks for the name again.
  const Common::RWMutex::ReadGap gap(channelsLock_);
  const ChangeHold write(*this);
  EnsurePredefinedChannel(name);
}

// Keeps the default name usable after removals. If the default was "net" and that is gone, it
// becomes "debugger"; a default of "null" stays, because a predefined channel can be created again
// on demand.
void LoggingManager::EnsureDefaultChannel() {
  if (channels_.count(defaultChannel_) == 0 && !IsPredefinedChannel(defaultChannel_)) defaultChannel_ = "debugger";
}

// ---- Creating and tuning

std::uint32_t LoggingManager::CreateChannel(const std::string& name, const ChannelConfig& config) {
  // Callers check for an existing channel first and hold the write lock, so finding one here is an
  // assertion failure.
  if (channels_.count(name) != 0) {
    Common::AssertionFailed("!exists", kUnit, __LINE__);
    return LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS;
  }
  std::shared_ptr<Backend> backend(MakeBackend(config.GetType(), logFolder_, *this));
  if (!backend) {
    Common::AssertionFailed("!\"Unsupported backend type\"", kUnit, __LINE__);
    return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
  }
  TraceSelfInfo("CreateChannel: %s %s", name.c_str(), TypeText(config.GetType()));
  // Configured before it enters the table: if this fails, the table is unchanged and the back end
  // goes away with the local pointer.
  const std::uint32_t code = backend->SetConfig(name.c_str(), config);
  if (code != LOGGING_RC_NOERROR) {
    TraceSelfInfo("CreateChannel: SetConfig for channel %s. status=%Xh", name.c_str(), code);
    return code;
  }
  channels_.emplace(name, backend);
  {
    const ExclusiveHold write(statisticsLock_);
    // The back end keeps a pointer to this entry, so the entry must not move or go while the back
    // end lives. A channel created again under the same name finds the old entry and carries on
    // its count.
    backend->dispatchCount = &statistics_[name];
  }
  if (name == kPanicChannel) InstallPanicHook(backend);
  return LOGGING_RC_NOERROR;
}

// Creates the channel if it is missing, reconfigures it in place if the type is the same, and
// otherwise replaces its back end. The name has to be a single one, not a pattern.
std::uint32_t LoggingManager::TuneChannel(const char* name, const ChannelConfig& config) {
  if (IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("TuneChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const ChangeHold write(*this);
  const std::string resolved = ResolveName(name);
  if (HasRefusedCharacter(resolved)) {
    TraceSelfInfo("TuneChannel: invalid channel name - %s", resolved.c_str());
    return LOGGING_RC_INVALID_PARAM;
  }
  const std::uint32_t type = config.GetType();
  // The panic channel accepts three kinds only: debugger, console and file. The check comes before
  // the table is touched, so a refusal leaves the present panic channel as it was.
  if (resolved == kPanicChannel && type != kDebuggerChannel && type != kConsoleChannel && type != kFileChannel) {
    TraceSelfInfo("TuneChannel: not allowed type(%i) for panic channel", static_cast<int>(type));
    return LOGGING_RC_INVALID_PARAM;
  }
  RegisterChannelName(resolved);
  auto found = channels_.find(resolved);
  if (found == channels_.end()) return CreateChannel(resolved, config);
  std::shared_ptr<Backend> backend = found->second;
  if (backend->GetConfig().GetType() == type) {
    const std::uint32_t code = backend->SetConfig(resolved.c_str(), config);
    if (code != LOGGING_RC_NOERROR) {
      TraceSelfInfo("TuneChannel: SetConfig for channel %s. status=%Xh", resolved.c_str(), code);
      return code;
    }
    // The hook is installed again after a successful change, as it is when the channel is first
    // created.
    if (resolved == kPanicChannel) InstallPanicHook(backend);
    return LOGGING_RC_NOERROR;
  }
  // Another kind: the old back end closes first (file back ends hold their files).
  backend->Close();
  // The channel must leave the table before CreateChannel, which refuses a name that exists. Other
  // channels refer to this one by name, so their links and redirections lead to the new back end.
  Erase(found);
  return CreateChannel(resolved, config);
}

std::uint32_t LoggingManager::TuneChannelFromDescription(const char* name, const _log_channel_config* record) {
  std::unique_ptr<ChannelConfig> config = BuildConfigFromDescription(record);
  // A description that yields no configuration gets its own code, before the channel name is
  // looked at.
  if (!config) return kNoConfiguration;
  return TuneChannel(name, *config);
}

// Removes one channel or all that match a pattern, and clears what the remaining channels hold
// about them. A failure part way leaves the earlier removals in place.
std::uint32_t LoggingManager::RemoveChannel(const char* name) {
  if (IsNoChannel(name)) {
    TraceSelfInfo("RemoveChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const ChangeHold write(*this);
  const std::string resolved = ResolveName(name);
  RegisterChannelName(resolved);
  // Names are collected before the loop, because erasing from the table while walking it would
  // invalidate the walk.
  const std::vector<std::string> selected = ResolveChannels(name);
  if (selected.empty()) {
    TraceSelfInfo("RemoveChannel: channel does not exist %s", resolved.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& removed : selected) {
    auto found = channels_.find(removed);
    if (found == channels_.end()) {
      TraceSelfInfo("RemoveChannel: channel does not exist %s", removed.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    found->second->Close();
    Erase(found);
    EnsureDefaultChannel();
    // References are names, so one left behind would make loop checks fail on a missing channel,
    // or attach itself to a later channel of the same name.
    for (auto& entry : channels_) {
      entry.second->RemoveLink(removed);
      if (entry.second->RedirectTarget() == removed) entry.second->SetRedirectTarget(std::string());
    }
    TraceSelfInfo("RemoveChannel: %s", removed.c_str());
  }
  return LOGGING_RC_NOERROR;
}

// Closes every back end and saves its count before the table is emptied. Links need no clearing,
// since the channels at both ends go together.
void LoggingManager::RemoveAllChannels() {
  const ChangeHold write(*this);
  for (auto& entry : channels_) {
    entry.second->Close();
    KeepRoutedCount(*entry.second);
  }
  // As in Erase, the back ends are kept alive if the lock is also held for reading.
  if (channelsLock_.HeldForReading())
    for (auto& entry : channels_) retired_.push_back(entry.second);
  channels_.clear();
  EnsureDefaultChannel();
}

// ---- Links and redirections

bool LoggingManager::Visit(const std::string& name, std::vector<std::string>& visited) {
  // Walks depth first from a channel to its redirect target and then to its links. It returns
  // false for a name met before and also for one missing from the table, so success means that
  // everything reachable exists and was met once.
  auto found = channels_.find(name);
  if (found == channels_.end()) return false;
  for (const std::string& seen : visited) {
    if (seen == name) return false;
  }
  // Added before descending, so that a route back is noticed: if a redirects to b and b links to
  // a, the list is a, b when a turns up again, and the walk fails.
  visited.push_back(name);
  const Backend& backend = *found->second;
  if (!backend.RedirectTarget().empty() && !Visit(backend.RedirectTarget(), visited)) return false;
  const std::vector<std::string> links = backend.Links();
  for (const std::string& link : links) {
    if (!Visit(link, visited)) return false;
  }
  return true;
}

// Names stay on the visited list once seen: a channel reachable along two routes fails like a loop.
bool LoggingManager::CheckNoLoop(const std::string& start) {
  std::vector<std::string> visited;
  return Visit(start, visited);
}

// The link is stored in the back end of "to", which lists "from" by name. Only "from" may be a
// pattern; each match is then linked in turn, and a failure stops the loop with the earlier links
// kept.
std::uint32_t LoggingManager::LinkChannel(const char* from, const char* to) {
  if (IsNoChannel(from) || IsNoChannel(to) || IsPatternName(to)) {
    TraceSelfInfo("LinkChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const ChangeHold write(*this);
  const std::string source = ResolveName(from);
  const std::string target = ResolveName(to);
  RegisterChannelName(target);
  std::vector<std::string> selected;
  if (IsPatternName(from)) {
    selected = ResolveChannels(from);
  } else {
    selected.push_back(source);  // a predefined source is created below
  }
  if (selected.empty()) {
    TraceSelfInfo("LinkChannel: no such channel (from) %s", source.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& name : selected) {
    RegisterChannelName(name);
    if (!EnsurePredefinedChannel(name)) {
      TraceSelfInfo("LinkChannel: no such channel (from) %s", name.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    if (!EnsurePredefinedChannel(target)) {
      TraceSelfInfo("LinkChannel: no such channel (to) %s", target.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // The check just above has shown that the target exists, so the subscript cannot insert an
    // empty entry.
    Backend& backend = *channels_[target];
    const std::uint32_t code = backend.AddLink(name);
    if (code != LOGGING_RC_NOERROR) {
      TraceSelfInfo("LinkChannel: add link %s->%s error %Xh", name.c_str(), target.c_str(), code);
      return code;
    }
    // The link is added first and then tested from the target, where the new edge starts. If b
    // already lists a, linking b to a makes the walk go a, b, a; the link is taken out again and
    // the call fails.
    if (!CheckNoLoop(target)) {
      TraceSelfInfo("LinkChannel: invalid link %s->%s", name.c_str(), target.c_str());
      backend.RemoveLink(name);
      return LOGGING_RC_ENDLESS_LOOP;
    }
    TraceSelfInfo("LinkChannel: %s linked to %s", name.c_str(), target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

// The reverse of LinkChannel, but without creating predefined channels: both ends must already be
// in the table. It stops at the first link that cannot be removed.
std::uint32_t LoggingManager::UnlinkChannel(const char* from, const char* to) {
  if (IsNoChannel(from) || IsNoChannel(to) || IsPatternName(to)) {
    TraceSelfInfo("LinkChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const ChangeHold write(*this);
  const std::string source = ResolveName(from);
  const std::string target = ResolveName(to);
  RegisterChannelName(target);
  std::shared_ptr<Backend> backend = Find(target);
  if (!backend) {
    TraceSelfInfo("UnlinkChannel: channel does not exist");
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  const std::vector<std::string> selected = ResolveChannels(from);
  if (selected.empty()) {
    TraceSelfInfo("LinkChannel: no such channel %s", source.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& name : selected) {
    RegisterChannelName(name);
    const std::uint32_t code = backend->RemoveLink(name);
    if (code != LOGGING_RC_NOERROR) {
      TraceSelfInfo("UnlinkChannel: unlink %s from %s. Failed rc=%i", name.c_str(), target.c_str(),
                    static_cast<int>(code));
      return code;
    }
    TraceSelfInfo("UnlinkChannel: unlink %s from %s", name.c_str(), target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

std::uint32_t LoggingManager::RedirectChannel(const char* from, const char* to) {
  if (IsNoChannel(from) || IsPatternName(to)) {
    TraceSelfInfo("RedirectChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const ChangeHold write(*this);
  // A "no channel" target is a request to drop the redirection, so here it is not an invalid
  // parameter.
  const bool remove = IsNoChannel(to);
  const std::string source = ResolveName(from);
  const std::string target = remove ? std::string() : ResolveName(to);
  if (!remove) RegisterChannelName(target);
  const std::vector<std::string> selected = ResolveChannels(from);
  if (selected.empty()) {
    TraceSelfInfo("RedirectChannel: no such channel (from) %s", source.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& name : selected) {
    RegisterChannelName(name);
    std::shared_ptr<Backend> backend = Find(name);
    if (!backend) {
      TraceSelfInfo("RedirectChannel: no such channel (from) %s", name.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    if (remove) {
      backend->SetRedirectTarget(std::string());
      TraceSelfInfo("RedirectChannel: Remove redirection of channel %s", name.c_str());
      return LOGGING_RC_NOERROR;
    }
    // This may insert the target into the table; the loop runs over copied names and is not
    // disturbed.
    if (!EnsurePredefinedChannel(target)) {
      TraceSelfInfo("RedirectChannel: no such channel (to) %s", target.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    backend->SetRedirectTarget(target);
    // The walk starts at the redirected channel, since the new edge leaves from there. Redirecting
    // a channel to itself fails at the second visit.
    if (!CheckNoLoop(name)) {
      TraceSelfInfo("RedirectChannel: invalid redirection %s->%s", name.c_str(), target.c_str());
      backend->SetRedirectTarget(std::string());
      return LOGGING_RC_ENDLESS_LOOP;
    }
    TraceSelfInfo("RedirectChannel: %s->%s", name.c_str(), target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

// ---- Levels and properties

template <class Fn>
std::uint32_t LoggingManager::ForEachSelected(const char* name, const char* what, Fn fn) {
  // Runs fn on each selected channel under the shared hold and stops at the first code other than
  // LOGGING_RC_NOERROR; channels handled before that keep their change. "what" is the operation's
  // name for the trace.
  Common::RWMutex::ReadHolder read(&channelsLock_);
  const std::string resolved = ResolveName(name);
  RegisterChannelName(resolved);
  // Comes before the selection, because the upgrade can let other threads change the table.
  // Patterns select only channels that exist.
  if (!IsPatternName(name)) EnsurePredefinedShared(resolved);
  const std::vector<std::string> selected = ResolveChannels(name);
  if (selected.empty()) {
    TraceSelfInfo("%s: channel does not exist %s", what, resolved.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& channel : selected) {
    std::shared_ptr<Backend> backend = Find(channel);
    if (!backend) {
      TraceSelfInfo("%s: channel does not exist %s", what, channel.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    if (const std::uint32_t code = fn(channel, *backend); code != LOGGING_RC_NOERROR) return code;
  }
  return LOGGING_RC_NOERROR;
}

std::uint32_t LoggingManager::SetLevel(const char* name, std::int32_t level) {
  if (IsNoChannel(name)) {
    TraceSelfInfo("SetLevel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  return ForEachSelected(name, "SetLevel", [&](const std::string& channel, Backend& backend) -> std::uint32_t {
    // The level is set before the caches are invalidated. The other way round, a check running
    // alongside could read the old level and cache it after the invalidation.
    backend.SetLevel(level);
    InvalidateCaches();
    TraceSelfInfo("SetLevel: %s level=%i", channel.c_str(), static_cast<int>(level));
    return LOGGING_RC_NOERROR;
  });
}

// A null property is refused, but a null value is passed on and shown as "<clear>" in the trace.
std::uint32_t LoggingManager::SetProperty(const char* name, const char* property, const char* value) {
  if (IsNoChannel(name) || property == nullptr) {
    TraceSelfInfo("SetProperty: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const char* shown = value != nullptr ? value : "<clear>";
  return ForEachSelected(name, "SetProp", [&](const std::string& channel, Backend& backend) -> std::uint32_t {
    const std::uint32_t code = SetBackendProperty(backend, property, value);
    // Done before the code is examined, so the caches are dropped whether or not the property was
    // accepted.
    InvalidateCaches();
    if (code != LOGGING_RC_NOERROR) {
      TraceSelfInfo("SetProp: channel=%s %s=%s. Failed rc=%i", channel.c_str(), property, shown,
                    static_cast<int>(code));
      return code;
    }
    TraceSelfInfo("SetProp: channel=%s %s=%s", channel.c_str(), property, shown);
    return LOGGING_RC_NOERROR;
  });
}

// Empty names are refused because they themselves mean the default. An ordinary channel must
// already exist; a predefined one is created if needed.
std::uint32_t LoggingManager::SetDefaultChannel(const char* name) {
  if (name == nullptr || *name == 0 || IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("SetDefaultChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const ChangeHold write(*this);
  const std::string resolved(name);
  RegisterChannelName(resolved);
  if (EnsurePredefinedChannel(resolved)) {
    TraceSelfInfo("SetDefaultChannel: %s", resolved.c_str());
    defaultChannel_ = resolved;
    return LOGGING_RC_NOERROR;
  }
  TraceSelfInfo("SetDefaultChannel: channel does not exist %s", resolved.c_str());
  return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
}

// ---- Queries

void LoggingManager::FoundConfig::Release() {
  // Clearing the pointer afterwards makes a second call do nothing.
  if (locked != nullptr) locked->Unlock();
  locked = nullptr;
}

// Looks in the local table first, then asks the gate back ends for a server's configuration. The
// result points into a back end, so the caller must keep the channel lock while using it and call
// Release when done.
LoggingManager::FoundConfig LoggingManager::FindChannelConfig(const std::string& name) {
  FoundConfig found;
  if (std::shared_ptr<Backend> backend = Find(name)) {
    found.config = &backend->GetConfig();
    return found;
  }
  for (const auto& entry : channels_) {
    Backend& backend = *entry.second;
    if (backend.GetConfig().GetType() != kGateChannel) continue;
    auto* source = dynamic_cast<RemoteChannelSource*>(&backend);
    if (source == nullptr) continue;
    FoundConfig held;
    // A gate that serialises is locked before it is asked, and a successful result carries the
    // lock out to the caller, so the configuration is read under it.
    if ((backend.EffectiveFlags() & kSerialise) != 0) {
      backend.Lock();
      held.locked = &backend;
    }
    if (const ChannelConfig* config = source->FindServerConfig(name)) {
      held.config = config;
      return held;
    }
  }
  return found;
}

// The strict form accepts patterns but looks only at local channels. The other form wants a plain,
// non-empty name and also finds channels known through a gate.
bool LoggingManager::ChannelExists(const char* name, bool strict) {
  const bool valid = strict ? !IsNoChannel(name)
                            : name != nullptr && *name != 0 && !IsNoChannel(name) && !IsPatternName(name);
  if (!valid) {
    TraceSelfInfo("ChannelExists: invalid param");
    return false;
  }
  Common::RWMutex::ReadHolder read(&channelsLock_);
  RegisterChannelName(ResolveName(name));
  if (strict) return !ResolveChannels(name).empty();
  FoundConfig found = FindChannelConfig(name);
  const bool exists = found.config != nullptr;
  found.Release();
  return exists;
}

// The name registered, its answer kept for a local channel.
bool LoggingManager::CheckLevelByName(const char* name, std::int32_t level) {
  if (IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("CheckLevel: invalid param");
    return false;
  }
  // Read before the configuration is looked at. If the generation moves on meanwhile, Store sees
  // the mismatch and drops the answer instead of keeping an outdated one.
  const std::uint64_t generation = levels_.Generation();
  Common::RWMutex::ReadHolder read(&channelsLock_);
  const std::string resolved = ResolveName(name);
  EnsurePredefinedShared(resolved);
  RegisterChannelName(resolved);
  if (const auto local = channels_.find(resolved); local != channels_.end()) {
    const ChannelConfig& config = local->second->GetConfig();
    const bool enabled = config.enabled;
    const std::int32_t threshold = config.level;
    // Bit 32 holds the enabled flag and the low half the threshold: enabled with level 10 is
    // 0x10000000A. The cast to 32 bits keeps a negative level from spreading its sign into the
    // flag.
    levels_.Store(generation, name,
                  (std::uint64_t{enabled ? 1u : 0u} << 32) | static_cast<std::uint32_t>(threshold));
    // With a threshold of 10, level 9 fails and 10 passes; level 0 passes on any enabled channel.
    return enabled && (level == 0 || level >= threshold);
  }
  FoundConfig found = FindChannelConfig(resolved);
  bool result = false;
  if (found.config != nullptr)
    result = found.config->enabled && (level == 0 || level >= found.config->level);
  found.Release();
  return result;
}

// Takes the write hold from the start, as a predefined channel may have to be created. The copy
// belongs to the caller and is filled before the lock on the source is released.
std::uint32_t LoggingManager::GetChannelConfigCopy(const char* name, std::unique_ptr<ChannelConfig>& copy) {
  if (IsNoChannel(name) || IsPatternName(name)) return LOGGING_RC_INVALID_PARAM;
  const ChangeHold write(*this);
  const std::string resolved = ResolveName(name);
  EnsurePredefinedChannel(resolved);
  RegisterChannelName(resolved);
  FoundConfig found = FindChannelConfig(resolved);
  if (found.config == nullptr) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  copy = found.config->CreateDefault();
  copy->Assign(*found.config);
  found.Release();
  return LOGGING_RC_NOERROR;
}

// The common frame of the property getters: it checks the names, takes the shared hold, creates a
// predefined channel if needed and hands the back end to "read". Only local channels are looked
// at.
template <typename Read>
std::uint32_t LoggingManager::ReadProperty(const char* operation, const char* name, const char* property,
                                           Read read) {
  if (IsNoChannel(name) || IsPatternName(name) || property == nullptr) {
    TraceSelfInfo("%s: invalid param", operation);
    return LOGGING_RC_INVALID_PARAM;
  }
  Common::RWMutex::ReadHolder lock(&channelsLock_);
  const std::string resolved = ResolveName(name);
  RegisterChannelName(resolved);
  EnsurePredefinedShared(resolved);
  std::shared_ptr<Backend> backend = Find(resolved);
  if (!backend) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  return read(*backend);
}

std::uint32_t LoggingManager::GetDWordProperty(const char* name, const char* property, std::uint32_t& value) {
  return ReadProperty("GetDWordProperty", name, property,
                      [&](Backend& backend) { return backend.GetDWordProperty(property, value); });
}

std::uint32_t LoggingManager::GetProperty(const char* name, const char* property, std::string& value) {
  return ReadProperty("GetProperty", name, property,
                      [&](Backend& backend) { return backend.GetProperty(property, value); });
}

// An invalid name and a missing channel both give an empty list, and a predefined channel is not
// created for the question.
std::vector<std::string> LoggingManager::GetPropertyName(const char* name, bool generic) {
  std::vector<std::string> names;
  if (IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("GetPropertyName: invalid param");
    return names;
  }
  Common::RWMutex::ReadHolder read(&channelsLock_);
  if (std::shared_ptr<Backend> backend = Find(ResolveName(name))) backend->GetPropertyNames(names, generic);
  return names;
}

std::vector<std::string> LoggingManager::GetLinks(const char* name) {
  if (IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("GetLinks: invalid param");
    return {};
  }
  Common::RWMutex::ReadHolder read(&channelsLock_);
  std::shared_ptr<Backend> backend = Find(ResolveName(name));
  return backend ? backend->Links() : std::vector<std::string>();
}

// An empty result means either no redirection or no such channel.
std::string LoggingManager::GetRedirect(const char* name) {
  if (IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("GetRedirect: invalid param");
    return std::string();
  }
  Common::RWMutex::ReadHolder read(&channelsLock_);
  std::shared_ptr<Backend> backend = Find(ResolveName(name));
  return backend ? backend->RedirectTarget() : std::string();
}

// The count is written only when the result is true.
bool LoggingManager::GetUsageCount(const char* name, std::uint64_t& count) {
  if (IsNoChannel(name) || IsPatternName(name)) {
    TraceSelfInfo("GetUsageCount: invalid param");
    return false;
  }
  Common::RWMutex::ReadHolder read(&channelsLock_);
  std::shared_ptr<Backend> backend = Find(ResolveName(name));
  if (!backend) return false;
  count = backend->UsageCount();
  return true;
}

std::vector<std::string> LoggingManager::ListChannels() {
  Common::RWMutex::ReadHolder read(&channelsLock_);
  std::vector<std::string> names;
  for (const auto& entry : channels_) names.push_back(entry.first);
  return names;
}

// Returns a copy made under the lock, since another thread may change the default right
// afterwards.
std::string LoggingManager::GetDefaultChannel() {
  Common::RWMutex::ReadHolder read(&channelsLock_);
  return defaultChannel_;
}

// ---- Settings

void LoggingManager::SetPendingConfiguration(std::uint32_t mode, const std::string& folder, const std::string& file) {
  // Only records the three values together under one hold; nothing is loaded or applied here.
  const ChangeHold write(*this);
  configFolder_ = folder;
  configFile_ = file;
  pendingMode_ = mode;
}

void LoggingManager::SetCopyChannel(const std::string& name) {
  const ChangeHold write(*this);
  copyChannel_ = name;
}

// CreateChannel hands this folder to the back ends it makes; the call itself touches no existing
// back end.
void LoggingManager::SetLogFolder(const std::string& folder) {
  const ChangeHold write(*this);
  logFolder_ = folder;
}

}  // namespace Logging
