// 1 MiB reads and writes of a 512 MiB file through win32_file, beside plain ReadFile and WriteFile in the same
// process: MB/s of each and their ratio. Run by hand; the figures vary with the machine's load, the ratio less.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "file/windows/win32_file.h"

namespace {

constexpr std::uint32_t kBlock = 1 << 20;
constexpr int kBlocks = 512;

HANDLE OpenScratch(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

template <typename Body>
double MegabytesPerSecond(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return kBlocks / seconds.count();
}

}  // namespace

int main() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"win32_file_bench.bin";
  std::vector<char> buffer(kBlock, 'x');

  Common::KernelHandle plain(OpenScratch(path));
  const auto write_plain = [&] {
    SetFilePointer(plain.get(), 0, nullptr, FILE_BEGIN);
    for (int i = 0; i < kBlocks; ++i) {
      DWORD done = 0;
      WriteFile(plain.get(), buffer.data(), kBlock, &done, nullptr);
    }
  };
  write_plain();  // both measured passes overwrite an allocated file
  const double plain_write = MegabytesPerSecond(write_plain);
  const double plain_read = MegabytesPerSecond([&] {
    SetFilePointer(plain.get(), 0, nullptr, FILE_BEGIN);
    for (int i = 0; i < kBlocks; ++i) {
      DWORD done = 0;
      ReadFile(plain.get(), buffer.data(), kBlock, &done, nullptr);
    }
  });
  plain.reset();  // closed before the file object opens it again

  double file_write = 0, file_read = 0;
  {
    win32_file file(OpenScratch(path));
    file_write = MegabytesPerSecond([&] {
      file.Rewind();
      for (int i = 0; i < kBlocks; ++i) file.Write(buffer.data(), kBlock);
    });
    file_read = MegabytesPerSecond([&] {
      file.Rewind();
      for (int i = 0; i < kBlocks; ++i) file.Read(buffer.data(), kBlock);
    });
    if (file.HasError()) std::printf("the file object failed\n");
  }
  DeleteFileW(path.c_str());
  std::printf("write: win32_file %.0f MB/s, WriteFile %.0f MB/s, ratio %.2f\n", file_write, plain_write,
              file_write / plain_write);
  std::printf("read:  win32_file %.0f MB/s, ReadFile %.0f MB/s, ratio %.2f\n", file_read, plain_read,
              file_read / plain_read);
  return 0;
}
