#include "peer_store.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace SchedulePeer {
namespace {

constexpr std::uint32_t kHeader = 16;
constexpr std::uint32_t kFull = 3388;
constexpr std::size_t kUserIndex = 3312;
constexpr std::size_t kChangeExtra = 2276;  // the second value of a change, in the record's flags_later
constexpr std::size_t kGuidText = 2280;
constexpr std::size_t kVolumeText = 560;
constexpr std::uint32_t kLosses = 24;
constexpr std::uint32_t kUnknownCommand = 50;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kTimedOut = 1053;
constexpr std::uint32_t kNoMoreItems = 15000;
// A read-next id with this user index starts at the first task of every user.
constexpr std::uint32_t kEveryUser = 0xFFFFFFFF;

std::uint32_t Word(const unsigned char* message, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, message + offset, 4);
  return value;
}
void Put(unsigned char* message, std::size_t offset, std::uint32_t value) { std::memcpy(message + offset, &value, 4); }

std::uint64_t TaskId(const unsigned char* message, std::uint32_t length) {
  const std::uint32_t high = length >= kFull ? Word(message, kUserIndex) : length >= 20 ? Word(message, 16) : 0;
  return (std::uint64_t{high} << 32) | Word(message, 12);
}

// Where a read-next continues.
std::uint64_t ReadNextAfter(std::uint64_t id) { return (id >> 32) == kEveryUser ? 0 : id; }

// A 256-unit text field of the message, up to its first zero unit.
std::u16string TextAt(const unsigned char* bytes) {
  std::u16string text;
  for (std::size_t i = 0; i < 256; ++i) {
    char16_t unit;
    std::memcpy(&unit, bytes + 2 * i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The setter whose value a getter returns: older getters (size protocol or plain value) and newer ones (the
// value in the out-block).
struct Getter {
  std::uint32_t getter;
  std::uint32_t setter;
  bool newer;
  bool sized;  // an older getter of a text or blob, answered by the size protocol
};
constexpr Getter kGetters[] = {
    {30, 95, false, true},   {94, 95, true, false},   {96, 31, true, false},  {97, 35, true, false},
    {98, 41, true, false},   {99, 43, true, false},   {100, 47, true, false}, {101, 65, true, false},
    {102, 63, true, false},  {103, 71, true, false},  {107, 104, true, false}, {111, 109, true, false},
    {116, 114, true, false}, {120, 118, true, false}, {32, 31, false, true},  {36, 35, false, true},
    {42, 41, false, true},   {44, 43, false, true},   {48, 47, false, true},  {64, 63, false, true},
    {66, 65, false, true},   {72, 71, false, true},   {105, 104, false, true}, {110, 109, false, true},
    {115, 114, false, true}, {119, 118, false, true}};

const Getter* FindGetter(std::uint32_t command) {
  for (const Getter& row : kGetters) {
    if (row.getter == command) return &row;
  }
  if (command >= 32 && command <= 66 && command % 2 == 0) {
    static thread_local Getter plain;
    plain = {command, command - 1, false, false};
    return &plain;
  }
  return nullptr;
}

bool IsSetter(std::uint32_t command) {
  static const std::set<std::uint32_t> setters = {71, 95, 104, 109, 114, 118};
  return (command >= 31 && command <= 65 && command % 2 == 1) || setters.count(command) != 0;
}

// Blobs are kept per kind.
std::uint32_t ValueKey(std::uint32_t setter, const unsigned char* message) {
  return setter == 71 ? setter | (Word(message, 8) << 8) : setter;
}

std::vector<unsigned char> ParseHex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

void Store::Journal(const unsigned char* message, std::uint32_t length) {
  wchar_t name[32];
  std::swprintf(name, 32, L"\\%06u.msg", journaled_++);
  const std::wstring path = journal_ + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, message, length, &written, nullptr);
  CloseHandle(file);
}

void Store::Exchange(unsigned char* message, std::uint32_t length, std::vector<unsigned char>& error) {
  std::unique_lock<std::mutex> hold(lock_);
  error.clear();
  if (length < kHeader) return;
  Journal(message, length);
  const std::uint32_t command = Word(message, 4);
  std::uint32_t result = 0;
  const std::pair<std::uint32_t, std::uint64_t> key{command, TaskId(message, length)};
  auto failing = failures_.find(key);
  if (failing != failures_.end() && passes_[key] > 0) {
    --passes_[key];
    failing = failures_.end();
  }
  bool answered = false;
  if (failing != failures_.end()) {
    // An injected failure: the command is not carried out.
    result = failing->second;
    failures_.erase(failing);
  } else if (full_ && (result = FullAnswer(command, message, length, answered, error), answered)) {
  } else if (command == 18 || command == 93 || command == 117) {
    result = Wait(message, hold);
  } else {
    result = Answer(command, message, length);
  }
  for (auto field = fields_.find(command); field != fields_.end() && field->first == command;
       field = fields_.erase(field)) {
    if (field->second.first + 4 <= length) Put(message, field->second.first, field->second.second);
  }
  if (const auto scripted = scripted_.find(command); scripted != scripted_.end()) {
    result = scripted->second.result;
    error = scripted->second.error;
    scripted_.erase(scripted);
  } else if (result == 0 && command != 0) {
    // A newer getter's value travels in the out-block.
    if (const Getter* getter = FindGetter(command); getter != nullptr && getter->newer) {
      const auto found = values_.find({TaskId(message, length), ValueKey(getter->setter, message)});
      if (found != values_.end()) error = found->second;
      // The task's stored exit error is marked as such (the request's own error has aux 0).
      if (found != values_.end() && command == 94) Put(message, 8, 1);
      if (command == 100) Put(message, 8, host_numbers_[TaskId(message, length)]);
    }
  }
  Put(message, 4, result);
}

std::uint32_t Store::FullAnswer(std::uint32_t command, unsigned char* message, std::uint32_t length,
                                bool& answered, std::vector<unsigned char>& error) {
  constexpr std::size_t kAccountText = 1240;
  answered = true;
  const std::uint64_t id = TaskId(message, length);
  const auto put_text = [&](const std::u16string& text) {
    std::memset(message + kAccountText, 0, 512);
    std::memcpy(message + kAccountText, text.data(), 2 * std::min<std::size_t>(text.size(), 255));
  };
  switch (command) {
    case 0:
      answered = false;
      if (length >= kFull && Word(message, 12) == 0) {
        const std::uint32_t result = Answer(command, message, length);
        made_.push_back((std::uint64_t{Word(message, kUserIndex)} << 32) | Word(message, 12));
        answered = true;
        return result;
      }
      break;
    case 2: {
      if (length < kFull) return kInvalidParameter;
      auto next = made_.begin();
      if (id != (std::uint64_t{kEveryUser} << 32)) {
        next = std::find(made_.begin(), made_.end(), id);
        if (next != made_.end()) ++next;
      }
      while (next != made_.end() && tasks_.count(*next) == 0) ++next;
      if (next == made_.end()) return kNoMoreItems;
      Put(message, kUserIndex, static_cast<std::uint32_t>(*next >> 32));
      return PutRecord(message, *next);
    }
    case 12:
    case 13: {
      if (length < kFull) return kInvalidParameter;
      const auto found = users_.find(Word(message, kUserIndex));
      if (found == users_.end()) return kNoMoreItems;
      put_text(command == 12 ? found->second.name : found->second.sid);
      return 0;
    }
    case 108:
      if (length < kFull) return kInvalidParameter;
      Put(message, 16, status_[0]);
      Put(message, 2264, status_[1]);
      Put(message, 556, status_[2]);
      Put(message, 1072, status_[3]);
      Put(message, kUserIndex, status_[4]);
      message[20] = static_cast<unsigned char>(status_[5]);
      return 0;
    case 90: {
      const auto found = timeouts_.find(Word(message, 12));
      if (found == timeouts_.end()) {
        Put(message, 8, 0);
        return 0;
      }
      if (found->second.error.empty()) {
        Put(message, 8, found->second.result);
        return 0;
      }
      error = found->second.error;
      return kInvalidParameter;
    }
    case 94:
    case 103: {
      const auto found = values_.find({id, command == 94 ? 95u : ValueKey(71, message)});
      if (found == values_.end()) return kNoMoreItems;
      error = found->second;
      if (command == 94) Put(message, 8, 1);
      return 0;
    }
    default:
      if (command >= 34 && command <= 62 && command % 2 == 0) {
        const auto found = values_.find({id, command - 1});
        Put(message, 20, found != values_.end() && found->second.size() >= 4 ? Word(found->second.data(), 0) : 0);
        return 0;
      }
      break;
  }
  answered = false;
  return 0;
}

std::uint32_t Store::PutRecord(unsigned char* message, std::uint64_t id) {
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) return kNoMoreItems;
  std::memcpy(message + kHeader, found->second.data(), found->second.size());
  Put(message, 12, static_cast<std::uint32_t>(id));
  return 0;
}

std::uint32_t Store::NextOfGuid(unsigned char* message, std::uint64_t after, const std::u16string& guid) {
  for (auto it = tasks_.upper_bound(after); it != tasks_.end(); ++it) {
    if (TextAt(it->second.data() + (kGuidText - kHeader)) == guid) return PutRecord(message, it->first);
  }
  return kNoMoreItems;
}

// Drive-space volumes of a task in name order: add (22), delete (23), clear (24), read next after a name (25)
// and read one (26); the delta travels at 16, the current and last values (always 0 here) at 24 and 32.
std::uint32_t Store::Volume(std::uint32_t command, unsigned char* message, std::uint64_t id) {
  std::map<std::u16string, std::uint64_t>& volumes = volumes_[id];
  const std::u16string name = TextAt(message + kVolumeText);
  std::uint64_t delta = 0;
  std::memcpy(&delta, message + 16, 8);
  auto found = volumes.end();
  switch (command) {
    case 22:
      volumes[name] = delta;
      return 0;
    case 23:
      return volumes.erase(name) != 0 ? 0 : kNoMoreItems;
    case 24:
      volumes.clear();
      return 0;
    case 25:
      found = name.empty() ? volumes.begin() : volumes.upper_bound(name);
      break;
    default:
      found = volumes.find(name);
      break;
  }
  if (found == volumes.end()) return kNoMoreItems;
  std::memset(message + kVolumeText, 0, 512);
  std::memcpy(message + kVolumeText, found->first.data(), 2 * std::min<std::size_t>(found->first.size(), 255));
  std::memset(message + 16, 0, 24);
  std::memcpy(message + 16, &found->second, 8);
  return 0;
}

std::uint32_t Store::SizeProtocol(unsigned char* message, std::uint32_t length,
                                  const std::vector<unsigned char>& payload) {
  if (payload.empty()) return kNoMoreItems;
  if (length < 20 + payload.size()) {
    Put(message, 8, static_cast<std::uint32_t>(payload.size()));
    return kLosses;
  }
  std::memcpy(message + 20, payload.data(), payload.size());
  Put(message, 8, static_cast<std::uint32_t>(payload.size()));
  return 0;
}

std::uint32_t Store::Answer(std::uint32_t command, unsigned char* message, std::uint32_t length) {
  const std::uint64_t id = TaskId(message, length);
  const bool full = length >= kFull;
  switch (command) {
    case 70:
      return 0;
    case 0: {  // create, or replace the record of an existing id
      if (!full) return kInvalidParameter;
      std::uint64_t stored = id;
      if (static_cast<std::uint32_t>(id) == 0) {
        stored = (std::uint64_t{Word(message, kUserIndex)} << 32) | next_number_++;
        Put(message, 12, static_cast<std::uint32_t>(stored));
      }
      tasks_[stored].assign(message + kHeader, message + kFull);
      return 0;
    }
    case 1:
      return tasks_.erase(id) != 0 ? 0 : kNoMoreItems;
    case 2: {
      if (!full) return kInvalidParameter;
      const auto next = tasks_.upper_bound(ReadNextAfter(id));
      if (next == tasks_.end()) return kNoMoreItems;
      return PutRecord(message, next->first);
    }
    case 3:
    case 21:
    case 28:
      return full ? PutRecord(message, id) : kInvalidParameter;
    case 19:
    case 20:
      return full ? NextOfGuid(message, 0, TextAt(message + kGuidText)) : kInvalidParameter;
    case 27:
      return full ? NextOfGuid(message, ReadNextAfter(id), TextAt(message + kGuidText)) : kInvalidParameter;
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
      return full ? Volume(command, message, id) : kInvalidParameter;
    case 7:
      Put(message, 12, next_wait_id_++);
      return 0;
    case 9:
      events_.push_back({kTimedOut, 0});
      events_changed_.notify_all();
      return 0;
    case 79:
      if (length >= 25) {
        message[20] = logon_answer_;
        Put(message, 21, logon_token_);
      }
      return 0;
    default:
      break;
  }
  if (IsSetter(command)) {
    if (length < 20) return kInvalidParameter;
    values_[{id, ValueKey(command, message)}].assign(message + 20, message + length);
    if (command == 47) host_numbers_[id] = Word(message, 8);
    return 0;
  }
  if (const Getter* getter = FindGetter(command)) {
    if (getter->newer) return older_ ? kUnknownCommand : 0;
    const auto found = values_.find({id, ValueKey(getter->setter, message)});
    std::vector<unsigned char> payload = found != values_.end() ? found->second : std::vector<unsigned char>{};
    // An older service announces a text without its terminating zero.
    const bool blob = getter->setter == 71 || getter->setter == 95;
    if (getter->sized && !blob && !payload.empty() && payload.back() == 0) payload.pop_back();
    if (getter->sized) {
      const std::uint32_t result = SizeProtocol(message, length, payload);
      // The older host getter's second answer carries the host's number in aux.
      if (result == 0 && command == 48) Put(message, 8, host_numbers_[id]);
      return result;
    }
    if (payload.size() >= 4 && length >= 24) std::memcpy(message + 20, payload.data(), 4);
    return payload.empty() ? kNoMoreItems : 0;
  }
  return 0;
}

std::uint32_t Store::Wait(unsigned char* message, std::unique_lock<std::mutex>& hold) {
  events_changed_.wait_for(hold, wait_bound_, [&] { return !events_.empty(); });
  if (events_.empty()) return kTimedOut;
  const ChangeEvent event = events_.front();
  events_.pop_front();
  if (event.kind == kTimedOut) return kTimedOut;
  Put(message, 16, event.kind);
  Put(message, 12, static_cast<std::uint32_t>(event.task));
  Put(message, kUserIndex, static_cast<std::uint32_t>(event.task >> 32));
  Put(message, kChangeExtra, event.extra);
  return 0;
}

std::string Store::Control(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::lock_guard<std::mutex> hold(lock_);
  if (verb == "reply") {
    std::uint32_t command = 0;
    ScriptedReply reply;
    std::string hex;
    in >> command >> reply.result >> hex;
    if (!in && !in.eof()) return "bad";
    if (hex != "-") reply.error = ParseHex(hex);
    scripted_.emplace(command, reply);
    return "ok";
  }
  if (verb == "fail") {
    std::uint32_t command = 0, result = 0, skip = 0;
    std::uint64_t id = 0;
    in >> command >> id >> result;
    if (!in && !in.eof()) return "bad";
    in >> skip;
    failures_[{command, id}] = result;
    passes_[{command, id}] = skip;
    return "ok";
  }
  if (verb == "older") {
    int on = 0;
    in >> on;
    older_ = on != 0;
    return "ok";
  }
  if (verb == "event") {
    ChangeEvent event;
    in >> event.kind >> event.task;
    if (!(in >> event.extra)) event.extra = 0;
    events_.push_back(event);
    events_changed_.notify_all();
    return "ok";
  }
  if (verb == "waits") {
    std::uint32_t milliseconds = 0;
    in >> milliseconds;
    if (!in) return "bad";
    wait_bound_ = std::chrono::milliseconds(milliseconds);
    return "ok";
  }
  if (verb == "logon") {
    unsigned answer = 1;
    in >> answer >> logon_token_;
    logon_answer_ = static_cast<unsigned char>(answer);
    return "ok";
  }
  if (verb == "field") {
    std::uint32_t command = 0, offset = 0, word = 0;
    in >> command >> offset >> word;
    if (!in && !in.eof()) return "bad";
    fields_.emplace(command, std::make_pair(offset, word));
    return "ok";
  }
  if (verb == "tasks") {
    std::uint32_t count = 0;
    in >> count;
    for (std::uint32_t i = 0; i < count; ++i) tasks_[next_number_++].assign(kFull - kHeader, 0);
    return "ok";
  }
  if (verb == "full") {
    int on = 0;
    in >> on;
    full_ = on != 0;
    return "ok";
  }
  if (verb == "user") {
    std::uint32_t index = 0;
    std::string name, sid;
    in >> index >> name >> sid;
    users_[index] = {std::u16string(name.begin(), name.end()), std::u16string(sid.begin(), sid.end())};
    return "ok";
  }
  if (verb == "status") {
    for (std::uint32_t& word : status_) in >> word;
    return in || in.eof() ? "ok" : "bad";
  }
  if (verb == "timeout") {
    std::uint32_t product = 0;
    std::string value;
    in >> product >> value;
    ScriptedReply reply;
    if (value == "fail") {
      std::string hex;
      in >> reply.result >> hex;
      reply.error = ParseHex(hex);
    } else {
      reply.result = static_cast<std::uint32_t>(std::stoul(value));
    }
    timeouts_[product] = reply;
    return "ok";
  }
  if (verb == "clear") {
    full_ = false;
    wait_bound_ = kDefaultWaitBound;
    users_.clear();
    status_.assign(6, 0);
    timeouts_.clear();
    made_.clear();
    tasks_.clear();
    values_.clear();
    events_.clear();
    scripted_.clear();
    failures_.clear();
    passes_.clear();
    fields_.clear();
    volumes_.clear();
    return "ok";
  }
  if (verb == "count") return std::to_string(journaled_);
  return "bad";
}

}  // namespace SchedulePeer
