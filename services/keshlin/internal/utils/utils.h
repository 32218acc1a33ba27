// File and text helpers that the configuration and the credential storage of the credentials store share.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"

namespace keshlin::utils {

// Standard base64 with padding.
std::string Base64Encode(std::string_view data);
// (true, decoded length) only for canonical standard base64: decoding and encoding again gives text back.
std::pair<bool, std::size_t> IsValidBase64Text(std::string_view text);

// An absolute name unchanged, a relative one joined to base_folder; "empty file name" for an empty name.
platform::Result<std::string> GetFilePath(std::string_view base_folder, std::string_view name);
// true when path exists, false without error when it does not, false with the error otherwise.
platform::Result<bool> FileExist(const std::string& path);
// Creates path with its missing parents unless it exists; "mkdir of '%s': %v".
platform::Result<void> MkdirRecursive(const std::string& path);
// Creates the folder (with its missing parents) and leaves it to its owner alone (mode 0700), also when it
// existed; "mkdir <path>: ..." or "chmod <path>: ...".
platform::Result<void> MakeOwnerOnlyFolder(const std::string& path);
// The common application data folder.
platform::Result<std::string> GetAppdataFolder();

// A draw from [0, 1) of the process-wide pseudo-random source; safe from any thread.
double RandomFraction();
// The period of a background job: text parsed as a duration (fallback when empty, zero or negative), then
// 0.9 x P + 0.1 x P x RandomFraction(), truncated to whole nanoseconds. A text that is no duration fails.
platform::Result<platform::Duration> JitteredPeriod(std::string_view text, platform::Duration fallback);

// The thread of a background job: the body gets a context that Stop ends and waits on it between passes.
// Stop does not wait for the body; destroying the loop stops it and waits.
class StoppableLoop {
 public:
  StoppableLoop();
  ~StoppableLoop();
  StoppableLoop(const StoppableLoop&) = delete;
  StoppableLoop& operator=(const StoppableLoop&) = delete;

  // Runs body on a thread of its own; a second call does nothing.
  void Start(std::function<void(const platform::Context& stop)> body);
  // Later calls do nothing.
  void Stop();

 private:
  platform::Context stop_;
  platform::CancelFunc stopFunc_;
  std::mutex mu_;
  std::thread thread_;
};

}  // namespace keshlin::utils
