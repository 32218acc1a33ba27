#include "common/module_resources.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "common/utilities.h"
#include "dezudororo/installer/installation_files/installation_files.h"
#include "file/path.h"
#include "file/utils.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {
namespace {

constexpr std::uint32_t kExtractChunk = 65536;

}  // namespace

namespace detail {

Common::Error MakeFilesError(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                             const std::wstring& first, const std::wstring& second,
                             const Common::Error& cause) {
  const std::wstring text = Common::Format(std::wstring(Common::TranslateText(message)), first, second);
  Common::Error error = Common::MakeErrorWithMessage(location, code, text.c_str());
  if (cause) Common::Error::SetCause(error, cause);
  return error;
}

std::wstring FolderPath(i_dir& folder) {
  const Common::WideChar* path = folder.GetPath();
  return path != nullptr ? path : L"";
}

void CheckTargetName(rio_dir& target, const std::wstring& name) {
  if (Common::CheckFileName(name.c_str(), false) != Common::kPlainFileName) {
    throw MakeFilesError(COMMON_ERROR_SITE, kFileCreateFailedCode, Ruskel::Msg::FilesCreateFailed, name,
                         FolderPath(target), Common::Error());
  }
}

std::unique_ptr<rio_file> CreateTargetFile(rio_dir& target, const std::wstring& name) {
  CheckTargetName(target, name);
  std::unique_ptr<rio_file> file(target.CreateO(name.c_str(), false, nullptr));
  if (file == nullptr) {
    throw MakeFilesError(COMMON_ERROR_SITE, kFileCreateFailedCode, Ruskel::Msg::FilesCreateFailed, name,
                         FolderPath(target), target.TakeError());
  }
  if (file->HasError()) {
    throw MakeFilesError(COMMON_ERROR_SITE, kFileCreateFailedCode, Ruskel::Msg::FilesCreateFailed, name,
                         FolderPath(target), file->TakeError());
  }
  return file;
}

}  // namespace detail

std::unique_ptr<si_file> EmbeddedInstallationFiles::Open(const std::wstring& name) {
  std::unique_ptr<SIFileWrapper> member = Common::OpenModuleZipEntry(name.c_str());
  if (member != nullptr && !member->HasError()) return member;
  const Common::Error cause = member != nullptr ? member->TakeError() : Common::Error();
  throw detail::MakeFilesError(COMMON_ERROR_SITE, kFileExtractFailedCode, Ruskel::Msg::FilesExtractFailed,
                               name, GetLocation(), cause);
}

std::wstring EmbeddedInstallationFiles::Extract(const std::wstring& name, rio_dir* target) {
  if (target == nullptr) {
    try {
      return resources_.ExtractFile(name);
    } catch (const Common::Error& error) {
      throw detail::MakeFilesError(COMMON_ERROR_SITE, kFileNotFoundLocallyCode,
                                   Ruskel::Msg::FilesNotFoundLocally, name, std::wstring(), error);
    }
  }
  detail::CheckTargetName(*target, name);
  std::unique_ptr<si_file> source = Open(name);
  std::unique_ptr<rio_file> file = detail::CreateTargetFile(*target, name);
  std::uint64_t copied = 0;
  if (Common::Error error = SimpleCopyFile(source.get(), file.get(), copied, kExtractChunk)) throw error;
  return FileUtils::JoinPath(detail::FolderPath(*target), name);
}

void EmbeddedInstallationFiles::CopyToDirectory(ProgressCallback& progress, rio_dir& target,
                                                const std::wstring& name, std::uint64_t total,
                                                std::uint64_t& running, Common::Event& cancel) {
  CopyFileToDirectory(progress, *this, target, name, total, running, cancel);
}

std::wstring EmbeddedInstallationFiles::GetLocation() const {
  return Common::GetExecutablePath();
}

}  // namespace DezudororoInstaller
