#include "common/module_resources.h"
#include "file/utils.h"
#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"

namespace DezudororoInstaller {
namespace {

constexpr std::uint32_t kCopyChunk = 65536;

}  // namespace

TemporaryResources::TemporaryResources() : TemporaryDirectory(std::wstring()) {}

TemporaryResources::~TemporaryResources() = default;

void TemporaryResources::ExtractZipFile(const std::wstring& entry, const std::wstring& file_name) {
  std::unique_ptr<SIFileWrapper> input = Common::OpenModuleZipEntry(entry.c_str());
  if (input == nullptr || input->HasError()) {
    throw MakeInternalError(COMMON_ERROR_SITE);
  }
  std::unique_ptr<rio_file> output(Dir().CreateO(file_name.c_str(), false, nullptr));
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

std::wstring TemporaryResources::ExtractResource(const std::wstring& name) {
  ExtractZipFile(name, name);
  return GetPath() + name;
}

bool TemporaryResources::GetResourcePath(const std::wstring& name, std::wstring& path) {
  path = ExtractResource(name);
  return true;
}

}  // namespace DezudororoInstaller
