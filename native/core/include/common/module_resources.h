// The resources this module carries: the ZIP archive beside the module file (same name, extension ".dat") or
// appended to it, read through the resource library compiled into the module. One cached handle per module on
// the archive and one on its string table "resource.xml", both opened at first use and closed when the module
// unloads; whole entries, entries as sized read-only files, and named strings.
//
//   std::uint32_t size = 0;
//   std::unique_ptr<unsigned char[]> block = Common::ReadModuleZipEntry("settings.msg", size);
//   std::unique_ptr<SIFileWrapper> entry = Common::OpenModuleZipEntry(L"big.txt");
//   Common::WideString title = Common::GetStringResource("title");  // throws error 25 when missing
//
// "The module" is the one whose code this is (a DLL that links the core finds its own archive, not the
// program's).
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/resource/resource_api.h"
#include "common/text.h"
#include "file/file_object.h"

// One open archive entry as a sized input file; owns the entry and closes it with itself. A failure is the
// entry's own error when the archive kept one for it, else the wrapper's default for the operation; while a
// failure is held every operation does nothing (reads give 0 bytes).
class SIFileWrapper final : public si_file {
 public:
  // Takes over the entry, which must not be null.
  explicit SIFileWrapper(ResourceApi::FileHandle* entry) noexcept : entry_(entry) {}
  ~SIFileWrapper() override;

  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;
  void Rewind() override;
  std::uint64_t Size() override;

 private:
  void Fail(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message) noexcept;

  ResourceApi::FileHandle* entry_;
};

namespace Common {

inline constexpr std::uint32_t kStringResourceNotFoundErrorCode = 25;

// The module's archive, or null when none opens (then the next call tries again). Never throws.
ResourceApi::ModuleHandle* GetModuleArchive() noexcept;

// The whole entry, its length in size; null (size untouched) for a missing, empty or unreadable entry or
// without an archive. Entries are looked up in the process's languages, then at the archive root.
std::unique_ptr<unsigned char[]> ReadModuleZipEntry(const char* name, std::uint32_t& size);

// The entry opened for reading; null when the archive or the entry is missing. Names are plain ASCII.
std::unique_ptr<SIFileWrapper> OpenModuleZipEntry(const WideChar* name);

// The module's "resource.xml", or null: its absence is reported once as the assertion "ResourceLoader", after
// which lookups find nothing.
ResourceApi::XmlHandle* GetXmlResource();

// The named string of "resource.xml", owned by the table; null when missing.
const WideChar* FindStringResource(const char* name);

// The same as a string; a missing one raises error 25 with the name in the field "token".
WideString GetStringResource(const char* name);

}  // namespace Common
