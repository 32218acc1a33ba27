// What the XML tests share: documents read from and written to memory files, trees built from a short form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/xml_parser.h"
#include "file/file_object.h"

namespace xml_test {

// A memory file holding bytes, positioned at its start.
inline std::shared_ptr<Common::MemoryFile> FileOf(const std::string& bytes) {
  auto file = Common::CreateMemoryFile();
  file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->Seek(0);
  return file;
}

inline std::string ContentsOf(Common::MemoryFile& file) {
  const auto size = static_cast<std::size_t>(file.Size());
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(file.GetData()), size);
}

struct Parsed {
  bool ok = false;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::unique_ptr<xml_parser::tag> root;
};

inline Parsed Parse(const std::string& bytes) {
  Parsed parsed;
  auto file = FileOf(bytes);
  parsed.ok = xml_parser::ParseDocument(parsed.root, *file, parsed.line, parsed.column);
  return parsed;
}

inline std::string Write(const xml_parser::tag* root, std::uint32_t flags) {
  auto file = Common::CreateMemoryFile();
  xml_parser::WriteDocument(root, *file, flags);
  return ContentsOf(*file);
}

// A new element with the given texts around as many empty children named "c".
inline std::unique_ptr<xml_parser::tag> Element(const std::string& name, std::initializer_list<const wchar_t*> texts) {
  auto element = std::make_unique<xml_parser::tag>(name);
  bool first = true;
  for (const wchar_t* text : texts) {
    if (!first) element->AddChild(std::make_unique<xml_parser::tag>("c"));
    element->texts.back() = text;
    first = false;
  }
  return element;
}

}  // namespace xml_test
