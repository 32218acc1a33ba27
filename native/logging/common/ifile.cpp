// The configuration files' input stream.
#include "common/messages.h"
#include "file/dir.h"
#include "logging/config_sources.h"

namespace Logging {

FileStream::FileStream(const std::string& path) : stream_(std::fopen(path.c_str(), "r")) {
  if (stream_ == nullptr)
    AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileOpenErrorCode,
                                             Common::GetMessageText(Common::Msg::FileOpenFailed)));
}

FileStream::~FileStream() {
  if (stream_ != nullptr) std::fclose(stream_);
}

void FileStream::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
  read = stream_ != nullptr ? static_cast<std::uint32_t>(std::fread(buffer, 1, count, stream_)) : 0;
}

}  // namespace Logging
