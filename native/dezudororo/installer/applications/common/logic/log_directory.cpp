#include "dezudororo/installer/applications/common/logic/log_directory.h"

#include <memory>

#include "common/error.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "logging/channel_config.h"
#include "logging/logging_api.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

constexpr std::uint32_t kLogFileMaxSize = 0xA00000;

Common::Mutex& DirectoryLock() {
  static Common::Mutex lock;
  return lock;
}

std::wstring& Directory() {
  static std::wstring directory;
  return directory;
}

}  // namespace

namespace detail {
LogChannelCalls g_log_channel_calls{Logging_TuneChannel, Logging_SetDefaultChannel};
}  // namespace detail

void SetLogDirectory(const std::wstring& path) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  std::unique_ptr<rio_dir> dir(root != nullptr ? root->OpenWin32Dir(path.c_str()) : nullptr);
  if (dir == nullptr) {
    Common::Error error = Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kLogDirectoryErrorCode,
        Common::Format(Common::WideString(Common::TranslateText(Ruskel::Msg::LogDirectoryFailed)), {path})
            .c_str());
    if (root != nullptr) Common::Error::SetCause(error, root->TakeError());
    throw error;
  }
  // A folder that cannot be made shows only as a log that cannot be written: the run goes on.
  static_cast<void>(CreateDirRecursive(*dir));
  const Common::WideChar* full = dir->GetPath();
  Common::Mutex::Guard hold(DirectoryLock());
  Directory() = full != nullptr ? full : path.c_str();
}

std::wstring GetLogDirectory() {
  Common::Mutex::Guard hold(DirectoryLock());
  return Directory();
}

std::wstring GetLogFilePath() {
  return FileUtils::JoinPath(GetLogDirectory(), kLogFileName);
}

void SetUpFileLog() {
  Logging::FileConfig config;
  config.append = true;
  config.oneday = false;
  config.maxSize = kLogFileMaxSize;
  config.file = Common::WideToUtf8(GetLogFilePath());
  config.level = 1;
  config.flags &= ~(Logging::OF_TID | Logging::OF_SIGNATURE);
  if (_log_channel_config* record = config.ToDescription()) {
    static_cast<void>(detail::g_log_channel_calls.tune(kFileChannel, record));
    Logging_FreeChannelConfig(record);
  }
  static_cast<void>(detail::g_log_channel_calls.set_default(kFileChannel));
}

}  // namespace HalbrinInstaller
