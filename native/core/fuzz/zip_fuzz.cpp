// The ZIP directory over any bytes: opening, listing, lookups and reading every entry to its end never crash
// or read outside the archive; a lookup by each listed name finds an entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "file/file_object.h"
#include "file/zipfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > Common::kMemoryFileLimit) return 0;
  auto stream = Common::CreateMemoryFile();
  stream->Write(data, static_cast<std::uint32_t>(size));
  std::unique_ptr<i_dir> archive(OpenZipDir(stream));
  if (!archive) return 0;
  std::unique_ptr<i_dir::iterator> entries(archive->GetIterator());
  if (!entries) std::abort();
  std::vector<std::uint8_t> buffer(4096);
  for (int listed = 0; !entries->HasError() && listed < 1000; ++listed, entries->Next()) {
    std::unique_ptr<i_dir::iterator> found(archive->GetIterator(entries->GetName()));
    if (!found) std::abort();
    std::unique_ptr<si_file> file(archive->OpenI(entries.get(), false));
    if (!file) std::abort();
    std::uint64_t total = 0;
    for (std::uint32_t read = 1; read != 0 && !file->HasError() && total <= (64u << 20);) {
      file->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), read);
      total += read;
    }
  }
  return 0;
}
