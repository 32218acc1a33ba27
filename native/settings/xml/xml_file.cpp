/*
 * Loads a document into an owned tree, and writes the whole tree back to the path it came from.
 */
#include "settings/xml/xml_file.h"

#include "dezudororo/common/file_utils/file_utils.h"

namespace Core::Xml {

// The accessor is built from the member, since the parameter is already moved from; root_ must
// stay declared first.
XmlFileBase::XmlFileBase(std::unique_ptr<xml_parser::tag> root)
    : root_(std::move(root)), root_accessor_(root_.get()) {}

XmlFileBase::~XmlFileBase() = default;

ReadOnlyFile::ReadOnlyFile(const std::wstring& path) : XmlFileBase(FileUtils::LoadXmlFile(path)) {}

File::File(const std::wstring& path) : ReadOnlyFile(path), path_(path) {}

void File::Save(std::uint32_t options) {
  FileUtils::SaveXmlFile(path_, *root_, options);
}

}  // namespace Core::Xml
