#include <memory>

#include "dezudororo/installer/installation_files/installation_files.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {
namespace {

constexpr std::uint32_t kCopyBuffer = 1048576;

unsigned Percentage(std::uint64_t running, std::uint64_t total) {
  if (total == 0) return 100;
  return static_cast<unsigned>(running * 100 / total);
}

}  // namespace

void CopyFileToDirectory(ProgressCallback& progress, InstallationFiles& files, rio_dir& target,
                         const std::wstring& name, std::uint64_t total, std::uint64_t& running,
                         Common::Event& cancel) {
  detail::CheckTargetName(target, name);
  std::unique_ptr<si_file> source = files.Open(name);
  if (source == nullptr || source->HasError()) {
    throw detail::MakeFilesError(COMMON_ERROR_SITE, kFileReadFailedCode, Ruskel::Msg::FilesReadFailed, name,
                                 files.GetLocation(),
                                 source != nullptr ? source->TakeError() : Common::Error());
  }
  std::unique_ptr<rio_file> file = detail::CreateTargetFile(target, name);
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyBuffer]);
  for (;;) {
    std::uint32_t read = 0;
    source->Read(buffer.get(), kCopyBuffer, read);
    if (source->HasError()) {
      throw detail::MakeFilesError(COMMON_ERROR_SITE, kFileReadFailedCode, Ruskel::Msg::FilesReadFailed, name,
                                   files.GetLocation(), source->TakeError());
    }
    running += read;
    progress.OnProgress(Percentage(running, total), name);
    if (read == 0) return;
    file->Write(buffer.get(), read);
    if (file->HasError()) {
      throw detail::MakeFilesError(COMMON_ERROR_SITE, kFileWriteFailedCode, Ruskel::Msg::FilesWriteFailed,
                                   name, detail::FolderPath(target), file->TakeError());
    }
    if (cancel.Wait(0)) {
      throw detail::MakeFilesError(COMMON_ERROR_SITE, kFileOperationCanceledCode,
                                   Ruskel::Msg::FilesCopyCanceled, std::wstring(), std::wstring(),
                                   Common::Error());
    }
  }
}

}  // namespace DezudororoInstaller
