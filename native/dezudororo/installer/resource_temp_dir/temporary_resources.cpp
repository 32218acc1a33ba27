#include "common/module_resources.h"
#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"
#include "file/path.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"

namespace DezudororoInstaller {
namespace {

constexpr std::uint32_t kCopyChunk = 65536;

}  // namespace

TemporaryResources::TemporaryResources() : TemporaryDirectory(std::wstring()) {}

TemporaryResources::TemporaryResources(const TemporaryFolderOptions& options)
    : TemporaryDirectory(std::wstring(), options.security), new_files_only_(options.new_files_only) {}

TemporaryResources::~TemporaryResources() = default;

void TemporaryResources::ExtractZipFile(const std::wstring& entry, const std::wstring& file_name) {
  if (Common::CheckFileName(file_name.c_str(), false) != Common::kPlainFileName) {
    throw MakeInternalError(COMMON_ERROR_SITE);
  }
  std::unique_ptr<SIFileWrapper> input = Common::OpenModuleZipEntry(entry.c_str());
  if (input == nullptr || input->HasError()) {
    throw MakeInternalError(COMMON_ERROR_SITE);
  }
  std::unique_ptr<rio_file> output;
  if (new_files_only_) {
    auto* windows = dynamic_cast<win32_dir*>(&Dir());
    if (windows == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
    output.reset(windows->CreateNewO(file_name.c_str(), false, nullptr));
  } else {
    output.reset(Dir().CreateO(file_name.c_str(), false, nullptr));
  }
  if (output == nullptr || output->HasError()) {
    Common::Error error = Dir().TakeError();
    if (!error && output != nullptr) error = output->TakeError();
    if (!error) {
      error = MakeInternalError(COMMON_ERROR_SITE);
    }
    throw error;
  }
  std::uint64_t copied = 0;
  if (Common::Error error = SimpleCopyFile(input.get(), output.get(), copied, kCopyChunk)) throw error;
}

std::wstring TemporaryResources::ExtractFile(const std::wstring& entry, const std::wstring& file_name) {
  ExtractZipFile(entry, file_name);
  return GetPath() + file_name;
}

bool TemporaryResources::GetResourcePath(const std::wstring& name, std::wstring& path) {
  path = ExtractResource(name);
  return true;
}

}  // namespace DezudororoInstaller
