// The text reader on any input: it never crashes, and a document it reads, written without layout, reads back
// as the same tree (outside xml:space "preserve", whose content the writer's line breaks would join).
#include "xml_fuzz_support.h"

namespace {

bool Preserves(const xml_parser::tag& element) {
  if (const auto space = element.attributes.find("xml:space"); space != element.attributes.end()) {
    const Common::WideString& value = space->second;
    if (value.size() == 8 && std::equal(value.begin(), value.end(), "preserve")) return true;
  }
  for (const auto& child : element.children) {
    if (Preserves(*child)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xml_fuzz::BytesFile input(data, size);
  std::unique_ptr<xml_parser::tag> root;
  std::uint32_t line = 0, column = 0;
  const bool parsed = xml_parser::ParseDocument(root, input, line, column);
  if (line == 0 || column == 0) std::abort();
  const bool binary = size >= 4 && std::memcmp(data, "BXML", 4) == 0;
  if (parsed && !binary && !Preserves(*root)) {
    xml_fuzz::ExpectRoundTrip(*root, 0);
  }
  return 0;
}
