// Lists the archive appended to this program's own file: one line per entry, its name, a tab and its bytes in
// hexadecimal; the last line "ok" when every entry read without error.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/messages.h"
#include "file/dir.h"
#include "file/zipfile.h"

namespace {

// The program file, read through its handle.
class HandleFile final : public ri_file {
 public:
  explicit HandleFile(HANDLE handle) : handle_(handle) {}
  ~HandleFile() override { CloseHandle(handle_); }
  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    DWORD got = 0;
    read = 0;
    if (!ReadFile(handle_, buffer, count, &got, nullptr)) {
      AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "ReadFile", 0x40001,
                                               Common::GetMessageText(Common::Msg::FileReadFailed)));
      return;
    }
    read = got;
  }
  std::int64_t Seek(std::int64_t position) override { return Move(position, FILE_BEGIN); }
  std::int64_t SeekRel(std::int64_t distance) override { return Move(distance, FILE_CURRENT); }
  std::int64_t SeekEnd(std::int64_t distance) override { return Move(distance, FILE_END); }

 private:
  std::int64_t Move(std::int64_t distance, DWORD origin) {
    LARGE_INTEGER to{}, now{};
    to.QuadPart = distance;
    if (!SetFilePointerEx(handle_, to, &now, origin)) {
      AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "SetFilePointerEx", 0x40001,
                                               Common::GetMessageText(Common::Msg::FileReadFailed)));
    }
    return now.QuadPart;
  }
  HANDLE handle_;
};

}  // namespace

int wmain() {
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return 2;
  HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 3;
  Common::Error error;
  std::unique_ptr<i_dir> archive(OpenZipDir(std::make_shared<HandleFile>(handle), error));
  if (!archive) {
    std::printf("open failed: 0x%x\n", Common::Error::GetCode(error));
    return 4;
  }
  bool ok = true;
  std::unique_ptr<i_dir::iterator> entries(archive->GetIterator());
  for (; entries && !entries->HasError(); entries->Next()) {
    std::string line;
    for (const wchar_t* c = entries->GetName(); *c != 0; ++c) line += static_cast<char>(*c);
    line += '\t';
    std::unique_ptr<si_file> file(archive->OpenI(entries.get(), false));
    unsigned char buffer[4096];
    for (std::uint32_t read = 1; file && read != 0 && !file->HasError();) {
      file->Read(buffer, sizeof buffer, read);
      for (std::uint32_t i = 0; i < read; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", buffer[i]);
        line += hex;
      }
    }
    if (!file || file->HasError()) ok = false;
    std::printf("%s\n", line.c_str());
  }
  std::printf("%s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
