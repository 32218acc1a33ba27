// The scheduler service's side of the command message, as the test peer answers it: task records by id and
// GUID with their per-task values, the command table of the client library, an older service's answers on
// request (50 for the newer getters, the size protocol for the older ones), scripted replies and error
// blocks, queued change events, and a journal of every message received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace SchedulePeer {

// What the control pipe scripts for the next message of a command.
struct ScriptedReply {
  std::uint32_t result = 0;
  std::vector<unsigned char> error;  // the error block sent with it, empty for none
};

struct ChangeEvent {
  std::uint32_t kind = 0;
  std::uint64_t task = 0;
  std::uint32_t extra = 0;  // the change's second value
};

class Store {
 public:
  explicit Store(std::wstring journal_folder) : journal_(std::move(journal_folder)) {}

  // Answers one message in place; error gets the error block to send back (empty for none).
  void Exchange(unsigned char* message, std::uint32_t length, std::vector<unsigned char>& error);

  // A control line ("reply 3 15000 0104...", "older 1", "event 5 7" or "event 7 2 5" with an extra value, "logon 1 1234", "field 108 16 4660": a
  // 32-bit word at an offset of the next reply to a command, "tasks 1000": that many plain tasks, "fail 1 5 87 [n]": the next delete of task 5, after
  // n more that pass, answers 87 without deleting); the answer.
  // "full 1" answers as a whole service does: reading from 0xFFFFFFFF00000000 goes through the tasks of
  // every user in the order they were made, user names and SIDs ("user 2 NAME SID"), the status words
  // ("status CAPS CAPS2 FLAGS BUILD USER BATTERY"), shut-down time-outs ("timeout 5 300", "timeout 16 fail 87
  // 0104..."), unset values read as 0, unset blobs and exit errors as not set. "clear" ends it.
  // "waits 60000": a change wait with no queued change times out after that many milliseconds (300 until
  // "clear").
  std::string Control(const std::string& line);

 private:
  using Record = std::vector<unsigned char>;  // the 3,372-byte command area
  static constexpr std::chrono::milliseconds kDefaultWaitBound{300};

  void Journal(const unsigned char* message, std::uint32_t length);
  std::uint32_t Answer(std::uint32_t command, unsigned char* message, std::uint32_t length);
  std::uint32_t Wait(unsigned char* message, std::unique_lock<std::mutex>& hold);
  std::uint32_t SizeProtocol(unsigned char* message, std::uint32_t length, const std::vector<unsigned char>& payload);
  std::uint32_t PutRecord(unsigned char* message, std::uint64_t id);
  std::uint32_t Volume(std::uint32_t command, unsigned char* message, std::uint64_t id);
  std::uint32_t NextOfGuid(unsigned char* message, std::uint64_t after, const std::u16string& guid);

  std::mutex lock_;
  std::condition_variable events_changed_;
  std::wstring journal_;
  std::uint32_t journaled_ = 0;
  std::map<std::uint64_t, Record> tasks_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<unsigned char>> values_;  // by task and setter
  std::uint32_t next_number_ = 1;
  std::uint32_t next_wait_id_ = 1;
  std::multimap<std::uint32_t, ScriptedReply> scripted_;  // by command, first one first
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> failures_;  // by command and task id, once
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> passes_;    // messages let through first
  std::multimap<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> fields_;  // by command: offset, word
  std::map<std::uint64_t, std::uint32_t> host_numbers_;  // the aux of the host setter, by task
  std::map<std::uint64_t, std::map<std::u16string, std::uint64_t>> volumes_;  // drive-space deltas by task
  std::deque<ChangeEvent> events_;
  std::chrono::milliseconds wait_bound_{kDefaultWaitBound};
  bool older_ = false;
  bool full_ = false;
  struct User {
    std::u16string name, sid;
  };
  std::map<std::uint32_t, User> users_;
  std::vector<std::uint32_t> status_ = std::vector<std::uint32_t>(6, 0);
  std::map<std::uint32_t, ScriptedReply> timeouts_;  // by product: result (0: value) and error block
  std::vector<std::uint64_t> made_;  // task ids in the order they were made
  std::uint32_t FullAnswer(std::uint32_t command, unsigned char* message, std::uint32_t length, bool& answered,
                           std::vector<unsigned char>& error);
  unsigned char logon_answer_ = 1;
  std::uint32_t logon_token_ = 0x4D2;
};

}  // namespace SchedulePeer
