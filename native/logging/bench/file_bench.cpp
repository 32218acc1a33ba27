// Records per second to a file channel and to a shared-file channel through the manager, 1 and 8 threads,
// beside WriteFile of the same lines by the same threads into one file, and the shared-file channel beside
// its floor: the file opened, its end sought, the line written and the file closed for each record
// (CreateFileW, SetFilePointerEx, WriteFile, CloseHandle), as the channel must, one record at a time as the
// channel writes them (its open shares the file for reading only, so records of two threads at once would
// fail to open); prints the ratios and how many of the floor's records reached its file.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/unique_handle.h"
#include "logging/locks.h"
#include "logging/manager.h"
#include "throughput.h"

using logging_bench::RecordsPerSecond;

namespace {

constexpr int kRecordsPerThread = 20000;
const char kLine[] = "one record of the file benchmark, about as long as a usual line\n";

}  // namespace

int main() {
  char base[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, base);
  const std::string folder = std::string(base) + "file-bench-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
  manager.SetLogFolder(folder);
  Logging::FileConfig file("file.log", false, false, 0xFFFFFFFF);
  Logging::SharedFileConfig shared;
  shared.file = "shared.log";
  shared.maxSize = 0xFFFFFFFF;
  if (manager.TuneChannel("file", file) != 0 || manager.TuneChannel("shared", shared) != 0) return 1;
  const std::string direct_path = folder + "\\direct.log";
  const std::wstring floor_path(std::wstring(folder.begin(), folder.end()) + L"\\floor.log");
  Common::KernelHandle direct(
      CreateFileA(direct_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  CRITICAL_SECTION floor_lock;
  InitializeCriticalSection(&floor_lock);
  for (int threads : {1, 8}) {
    const int records = kRecordsPerThread / threads;
    long floor_written = 0;  // under floor_lock
    const double written = RecordsPerSecond(threads, records, [&](int) {
      DWORD count = 0;
      WriteFile(direct.get(), kLine, sizeof kLine - 1, &count, nullptr);
    });
    const double to_file = RecordsPerSecond(threads, records, [&](int) {
      manager.DispatchBuffer("file", 2, kLine, sizeof kLine - 2);
    });
    const double to_shared = RecordsPerSecond(threads, records / 10, [&](int) {
      manager.DispatchBuffer("shared", 2, kLine, sizeof kLine - 2);
    });
    // The open of the channel's own: read and write, others may read, the file made when missing.
    const double floor = RecordsPerSecond(threads, records / 10, [&](int) {
      const Logging::SectionHold serial(floor_lock);
      HANDLE file = CreateFileW(floor_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return;
      LARGE_INTEGER zero = {};
      DWORD count = 0;
      SetFilePointerEx(file, zero, nullptr, FILE_END);
      if (WriteFile(file, kLine, sizeof kLine - 1, &count, nullptr) && count == sizeof kLine - 1) ++floor_written;
      CloseHandle(file);
    });
    std::printf("%d thread(s): WriteFile %.0f/s, file channel %.0f/s (ratio %.1f), shared-file channel %.0f/s "
                "(ratio %.1f; goal <= 5, bounded by the open and close of the file that each shared record makes)\n",
                threads, written, to_file, written / to_file, to_shared, written / to_shared);
    std::printf(
        "%d thread(s): open, seek, write and close per record %.0f/s (%ld of %d records written), shared-file "
        "channel %.2f the time of that floor\n",
        threads, floor, floor_written, threads * (records / 10), to_shared > 0 ? floor / to_shared : 0.0);
  }
  DeleteCriticalSection(&floor_lock);
  direct.reset();  // closed before the file is removed
  manager.RemoveAllChannels();
  for (const char* name : {"\\direct.log", "\\file.log", "\\shared.log", "\\floor.log"})
    DeleteFileA((folder + name).c_str());
  RemoveDirectoryA(folder.c_str());
  return 0;
}
