// Lists a folder of 100,000 entries through the NT directory's iterator, beside a plain NtQueryDirectoryFile
// loop over the same folder with the same 8 KiB buffer in the same process: milliseconds per pass of each and
// their ratio. Run by hand with the folder to list (Wine creates that many files slowly, one name lookup
// over the whole folder each; the CMake comment shows a quicker way to make them); without one it makes
// "winnt_iterator_bench" in the temporary folder, kept for later runs.
#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/unique_handle.h"
#include "file/detail/winnt_dir_api.h"
#include "file/windows/ntfs_struct.h"
#include "file/windows/winnt_dir.h"
#include "file/windows/winnt_iterator.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kPasses = 5;

std::wstring EntryName(int i) {
  return L"entry_" + std::to_wstring(i) + L".dat";
}

void Populate(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  if (GetFileAttributesW((folder + L"\\" + EntryName(kEntries - 1)).c_str()) != INVALID_FILE_ATTRIBUTES)
    return;
  std::fprintf(stderr, "making %d entries in the temporary folder...\n", kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const Common::KernelHandle file(CreateFileW((folder + L"\\" + EntryName(i)).c_str(), GENERIC_WRITE, 0,
                                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
}

// The plain loop: the same open, class and buffer, reading the names and sizes.
long PlainPass(const std::wstring& folder, std::uint64_t& bytes) {
  const std::wstring long_path = L"\\\\?\\" + folder + L"\\";
  Common::NtObjectName object(long_path.c_str());
  Common::detail::NtIoStatus io = {};
  HANDLE handle = nullptr;
  const auto& api = Common::detail::g_nt_dir_calls;
  if (api.nt_create_file(&handle, SYNCHRONIZE | FILE_LIST_DIRECTORY, object.Attributes(), &io, nullptr, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, 1, 0x4021, nullptr, 0) < 0) {
    return -1;
  }
  alignas(8) static std::uint8_t buffer[8192];
  long count = 0;
  while (api.nt_query_directory_file(handle, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                     Common::kIdBothDirectoryClass, FALSE, nullptr, FALSE) == 0) {
    for (std::size_t at = 0;;) {
      const auto* record = reinterpret_cast<const Common::BothDirRecord*>(buffer + at);
      wchar_t name[256];
      const std::size_t length = std::min<std::size_t>(record->file_name_length / 2, 255);
      std::memcpy(name, buffer + at + Common::kIdBothDirNameOffset, length * 2);
      bytes += static_cast<std::uint64_t>(record->end_of_file.QuadPart) + name[0];
      ++count;
      if (record->next_entry_offset == 0) break;
      at += record->next_entry_offset;
    }
  }
  api.nt_close(handle);
  return count;
}

long IteratorPass(rio_dir& dir, std::uint64_t& bytes) {
  std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
  if (it == nullptr) return -1;
  long count = 0;
  for (; !it->HasError(); it->Next()) {
    bytes += it->GetSize() + it->GetName()[0];
    ++count;
  }
  return count;
}

template <typename Pass>
double BestMilliseconds(Pass pass, long& count) {
  double best = 1e30;
  for (int i = 0; i < kPasses; ++i) {
    const auto start = std::chrono::steady_clock::now();
    count = pass();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring folder;
  if (argc > 1) {
    for (const char* p = argv[1]; *p != 0; ++p) folder += static_cast<wchar_t>(*p);
  } else {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + L"winnt_iterator_bench";
    Populate(folder);
  }
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  std::unique_ptr<rio_dir> dir(root->OpenDir(folder.c_str()));
  std::uint64_t sink = 0;
  long plain_count = 0, iterator_count = 0;
  const double plain = BestMilliseconds([&] { return PlainPass(folder, sink); }, plain_count);
  const double iterator = BestMilliseconds([&] { return IteratorPass(*dir, sink); }, iterator_count);
  std::printf("entries: plain %ld (with . and ..), iterator %ld\n", plain_count, iterator_count);
  std::printf("plain NtQueryDirectoryFile: %.1f ms per pass\n", plain);
  std::printf("NT iterator:                %.1f ms per pass\n", iterator);
  std::printf("ratio (iterator / plain):   %.2f\n", iterator / plain);
  return sink == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}
