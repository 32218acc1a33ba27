/*
 * Wraps the base64, path and folder helpers of the libraries and adds the parts of a periodic
 * background job: a randomly shortened period and a thread that can be told to stop. The file
 * helpers keep no state and return failures as results, while the random draws share one generator
 * in the process.
 */
#include "keshlin/internal/utils/utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/special_folder.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/fspaths/fspaths.h"

namespace keshlin::utils {

std::string Base64Encode(std::string_view data) {
  return sevrane::cryptox::Base64Encode(data);
}

std::pair<bool, std::size_t> IsValidBase64Text(std::string_view text) {
  auto decoded = sevrane::cryptox::Base64Decode(text);
  // Encoding again refuses text that decodes but is not the one canonical form of its bytes.
  if (!decoded || sevrane::cryptox::Base64Encode(*decoded) != text) return {false, 0};
  return {true, decoded->size()};
}

platform::Result<std::string> GetFilePath(std::string_view base_folder, std::string_view name) {
  if (name.empty()) return platform::Failf("empty file name");
  return sevrane::fspaths::AbsPathOptional(name, base_folder);
}

platform::Result<bool> FileExist(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT means missing; a path below a regular file gives ENOTDIR and so an error.
  if (errno == ENOENT) return false;
  return platform::Failf("stat %s: %s", path, std::strerror(errno));
}

platform::Result<void> MkdirRecursive(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return platform::Failf("mkdir of '%s': %v", path, ec.message());
  return {};
}

platform::Result<void> MakeOwnerOnlyFolder(const std::string& path) {
  PLATFORM_TRY(platform::MakeFolders(path, S_IRWXU));
  // Creating a folder leaves the mode of an existing one alone, so the mode is set again here.
  if (::chmod(path.c_str(), S_IRWXU) != 0) return platform::Failf("chmod %s: %s", path, std::strerror(errno));
  return {};
}

platform::Result<std::string> GetAppdataFolder() {
  return platform::os::SpecialFolderPath(platform::os::SpecialFolder::kCommonAppData);
}

double RandomFraction() {
  // Each draw changes the generator's state, hence the lock around it.
  static std::mutex mu;
  static std::mt19937_64 source{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(source);
}

platform::Result<platform::Duration> JitteredPeriod(std::string_view text, platform::Duration fallback) {
  platform::Duration period{};
  if (!text.empty()) period = PLATFORM_TRY(platform::ParseDuration(text));
  if (period <= platform::Duration::zero()) period = fallback;
  const double p = static_cast<double>(period.count());
  // The result lies between 90% and 100% of the period: for 10 s, a draw of 0.5 gives 9 s + 0.5 s
  // = 9.5 s.
  return platform::Duration(static_cast<platform::Duration::rep>(0.9 * p + 0.1 * p * RandomFraction()));
}

StoppableLoop::StoppableLoop() {
  std::tie(stop_, stopFunc_) = platform::WithCancel(platform::Context::Background());
}

StoppableLoop::~StoppableLoop() {
  // Stop has to come before join, or a body waiting for its context would never return.
  Stop();
  if (thread_.joinable()) thread_.join();
}

void StoppableLoop::Start(std::function<void(const platform::Context& stop)> body) {
  std::lock_guard lock(mu_);
  // A thread stays joinable after its body has returned, so a loop cannot be started twice.
  if (thread_.joinable()) return;
  thread_ = std::thread([stop = stop_, body = std::move(body)] { body(stop); });
}

void StoppableLoop::Stop() {
  stopFunc_();
}

}  // namespace keshlin::utils
