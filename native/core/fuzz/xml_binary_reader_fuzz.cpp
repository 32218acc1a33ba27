// The binary reader on any input after the magic: it never crashes nor allocates for bytes that are not there,
// and a tree it reads, written again in version 1, reads back as the same tree. (A text that decodes to U+0000,
// from an overlong form, is cut there by the writer; such trees are not compared.)
#include "xml_fuzz_support.h"

namespace {

bool HoldsZero(const xml_parser::tag& element) {
  auto zero = [](const Common::WideString& text) { return text.find(Common::WideChar{0}) != text.npos; };
  for (const auto& text : element.texts) {
    if (zero(text)) return true;
  }
  for (const auto& attribute : element.attributes) {
    if (zero(attribute.second)) return true;
  }
  for (const auto& child : element.children) {
    if (HoldsZero(*child)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xml_fuzz::BytesFile input(data, size);
  std::unique_ptr<xml_parser::tag> root;
  if (!xml_parser::ReadBinaryDocument(input, root) || HoldsZero(*root)) return 0;
  xml_fuzz::StringFile out;
  if (!xml_parser::WriteBinaryDocument(*root, out)) {
    // Only more than 255 attributes on an element stop the writer.
    return 0;
  }
  xml_fuzz::ExpectRoundTrip(*root, xml_parser::kWriteBinary);
  return 0;
}
