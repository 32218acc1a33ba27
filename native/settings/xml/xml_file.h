// XML documents loaded from files: a read-only one, and one that writes itself back to its path.
//
//   Core::Xml::File file(L"C:\\ProgramData\\app\\override.xml");   // throws the loader's error
//   file.GetRoot().Element()->GetOrAddChild("port")->SetValue(L"8080");
//   file.Save(0);                                                 // through a replacing temporary file
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "common/xml_parser.h"
#include "settings/xml/xml_accessor.h"

namespace Core::Xml {

// Owns a document's root element.
class XmlFileBase : public Common::NonCopyable {
 public:
  explicit XmlFileBase(std::unique_ptr<xml_parser::tag> root);
  virtual ~XmlFileBase();

  ConstAccessor GetRootAccessor() const { return root_accessor_; }

 protected:
  std::unique_ptr<xml_parser::tag> root_;
  ConstAccessor root_accessor_;
};

// Loaded with FileUtils::LoadXmlFile; its errors (missing file, read error, parse error) pass through.
class ReadOnlyFile : public XmlFileBase {
 public:
  explicit ReadOnlyFile(const std::wstring& path);
};

class File : public ReadOnlyFile {
 public:
  explicit File(const std::wstring& path);

  Accessor GetRoot() { return Accessor(root_.get()); }
  const std::wstring& Path() const { return path_; }
  // FileUtils::SaveXmlFile of the whole tree; its error passes through and the tree keeps its changes.
  void Save(std::uint32_t options);

 private:
  std::wstring path_;
};

}  // namespace Core::Xml
