// An element's base64 text decoded into a memory file.
#include "dezudororo/include/serialize/base64_text.h"

#include <string>
#include <vector>

#include "dezudororo/serialize/base64.h"

namespace Serialization {

std::shared_ptr<Common::MemoryFile> OpenBase64Text(const xml_parser::tag& element) {
  const Common::WideString empty;
  const Common::WideString& text = element.texts.empty() ? empty : element.texts.front();
  std::string narrow;
  narrow.reserve(text.size());
  for (Common::WideChar unit : text) {
    if (unit > 127) return nullptr;
    narrow.push_back(static_cast<char>(unit));
  }
  std::vector<unsigned char> bytes;
  if (!detail::DecodeBase64(bytes, narrow)) return nullptr;
  std::shared_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();
  if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->Rewind();
  if (file->HasError()) return nullptr;
  return file;
}

}  // namespace Serialization
