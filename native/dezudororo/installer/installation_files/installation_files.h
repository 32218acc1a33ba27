// The files of an installation (resource.xml, its translations, the catalogues, the runtime libraries) behind
// one interface. The uninstaller's are the members of the ZIP archive appended to its own executable:
//
//   auto files = std::make_shared<DezudororoInstaller::EmbeddedInstallationFiles>();
//   std::unique_ptr<si_file> xml = files->Open(L"ru/resource.xml");   // raises 0x176000E when missing
//   std::wstring locales = files->Extract(L"locales", nullptr);         // into its private folder
//
// Every failure is a Common::Error of module 0x176; a copy cancelled through its event raises 0x1760006.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dezudororo/common/file_utils/file_utils.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/include/installer/progress_callback.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"
#include "file/dir.h"
#include "file/file_object.h"

namespace DezudororoInstaller {

inline constexpr std::uint32_t kFileNotFoundLocallyCode = 0x1760004;
inline constexpr std::uint32_t kFileOperationCanceledCode = 0x1760006;
inline constexpr std::uint32_t kFileExtractFailedCode = 0x176000E;
inline constexpr std::uint32_t kFileCreateFailedCode = 0x1760022;
inline constexpr std::uint32_t kFileReadFailedCode = 0x1760023;
inline constexpr std::uint32_t kFileWriteFailedCode = 0x1760024;

class InstallationFiles : Common::NonCopyable {
 public:
  virtual ~InstallationFiles() = default;
  // The file for reading; raises when it cannot be had.
  virtual std::unique_ptr<si_file> Open(const std::wstring& name) = 0;
  // The file copied into target, or into a private folder without one; its full path.
  virtual std::wstring Extract(const std::wstring& name, rio_dir* target) = 0;
  // CopyFileToDirectory from these files.
  virtual void CopyToDirectory(ProgressCallback& progress, rio_dir& target, const std::wstring& name,
                               std::uint64_t total, std::uint64_t& running, Common::Event& cancel) = 0;
  // Whether the files are on this machine (no download needed).
  virtual bool IsLocal() const = 0;
  // Whether every file of the installation is present.
  virtual bool IsComplete() const = 0;
  // Where the files come from, for messages.
  virtual std::wstring GetLocation() const = 0;
};

// Held by shared references; the last owner's release removes the private folder and what was extracted
// there.
class EmbeddedInstallationFiles final : public InstallationFiles {
 public:
  EmbeddedInstallationFiles() = default;
  ~EmbeddedInstallationFiles() override = default;

  std::unique_ptr<si_file> Open(const std::wstring& name) override;
  std::wstring Extract(const std::wstring& name, rio_dir* target) override;
  void CopyToDirectory(ProgressCallback& progress, rio_dir& target, const std::wstring& name,
                       std::uint64_t total, std::uint64_t& running, Common::Event& cancel) override;
  bool IsLocal() const override { return true; }
  bool IsComplete() const override { return true; }
  // The executable's full path.
  std::wstring GetLocation() const override;

 private:
  TemporaryResources resources_;
};

// Copies files' member name (a plain file name, else 0x1760022) into target in 1 MiB blocks. After every read
// (the final empty one too) adds the bytes read to running and reports running * 100 / total (100 for a total
// of 0) with the name; after every written block polls cancel and raises 0x1760006 when it is signalled. A
// partly written file stays.
void CopyFileToDirectory(ProgressCallback& progress, InstallationFiles& files, rio_dir& target,
                         const std::wstring& name, std::uint64_t total, std::uint64_t& running,
                         Common::Event& cancel);

namespace detail {

// The message key's text filled with the two names, as an error of that code with cause (may be empty).
Common::Error MakeFilesError(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                             const std::wstring& first, const std::wstring& second,
                             const Common::Error& cause);
// Raises 0x1760022 for a name that is no plain file name ("\", "/", ":", "." or "..").
void CheckTargetName(rio_dir& target, const std::wstring& name);
// A new file name in target, read and write, replacing one there (CheckTargetName first). Raises 0x1760022.
std::unique_ptr<rio_file> CreateTargetFile(rio_dir& target, const std::wstring& name);
// The folder's full path, empty when it has none.
std::wstring FolderPath(i_dir& folder);

}  // namespace detail

}  // namespace DezudororoInstaller
