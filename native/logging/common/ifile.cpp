// The configuration files' input stream.
#include "common/messages.h"
#include "common/text.h"
#include "file/dir.h"
#include "logging/config_sources.h"

namespace Logging {

// Binary: text mode would end a binary XML file at its first 0x1A byte and change its CR LF pairs. The path
// is UTF-8, as the file enumeration gives it.
FileStream::FileStream(const std::string& path)
    : stream_(_wfopen(reinterpret_cast<const wchar_t*>(Common::Utf8ToWide(path.c_str()).c_str()), L"rb")) {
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
