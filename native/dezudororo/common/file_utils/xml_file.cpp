// XML files of the settings library: loaded whole, and saved through a temporary file that replaces the old
// one only once it is complete on the disk.
#include <memory>

#include "common/messages.h"
#include "errors.h"
#include "file_utils.h"
#include "parent_dir.h"

#define FILE_UTILS_XML_FILE_SITE(function, line) \
  COMMON_ERROR_SITE_AT("dezudororo/common/file_utils/source/xml_file", function, line)

namespace FileUtils {

std::unique_ptr<xml_parser::tag> LoadXmlFile(const std::wstring& path) {
  std::wstring full_path;
  std::unique_ptr<si_file> file = OpenFileI(path, full_path, false);
  std::unique_ptr<xml_parser::tag> root;
  std::uint32_t line = 0, column = 0;
  if (!xml_parser::ParseDocument(root, *file, line, column)) {
    root.reset();
    throw detail::PathError(FILE_UTILS_XML_FILE_SITE("FileUtils::LoadXmlFile", 45), kLoadXmlFileCode,
                            Common::Msg::FileUtilsLoadXmlFile, full_path,
                            xml_parser::MakeParseError(line, column));
  }
  return root;
}

void SaveXmlFile(const std::wstring& path, const xml_parser::tag& root, std::uint32_t options) {
  std::wstring temporary;
  std::unique_ptr<rio_file> file = CreateFileIO(path + L".tmp", temporary, options);
  // The writer flushes the file to the disk; a failure of that is held like a failed write.
  xml_parser::WriteDocument(&root, *file, xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark);
  if (file->HasError()) {
    throw detail::PathError(FILE_UTILS_XML_FILE_SITE("FileUtils::SaveXmlFile", 88), kSaveXmlFileCode,
                            Common::Msg::FileUtilsSaveXmlFile, temporary, file->TakeError());
  }
  file.reset();
  Detail::RenameFile(temporary, path);
}

void CreateEmptyXmlFile(const std::wstring& path, const std::string& root_name, std::uint32_t options) {
  const xml_parser::tag root(root_name);
  SaveXmlFile(path, root, options);
}

namespace Detail {

void RenameFile(const std::wstring& from, const std::wstring& to) {
  std::unique_ptr<win32_dir> root = detail::OpenRoot();
  root->Rename(from.c_str(), to.c_str());
  if (root->HasError()) {
    throw detail::PathError(FILE_UTILS_XML_FILE_SITE("FileUtils::Detail::RenameFile", 29), kSaveXmlFileCode,
                            Common::Msg::FileUtilsSaveXmlFile, to, root->TakeError());
  }
}

}  // namespace Detail
}  // namespace FileUtils
