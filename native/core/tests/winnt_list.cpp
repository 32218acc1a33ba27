// Lists one folder through the NT directory, an entry a line: the name's UTF-16 units in hex, size, allocated
// size, modification time (ms since 1970), kind, link count and file id, tab-separated; then "ok", or the
// error's text. The exit status is the whole result code.
//   winnt_list.exe FOLDER
#include <windows.h>

#include <cstdio>
#include <memory>

#include "common/error.h"
#include "file/windows/winnt_dir.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: winnt_list FOLDER\n", stderr);
    return 2;
  }
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  std::unique_ptr<rio_dir> dir(root->OpenDir(argv[1]));
  std::unique_ptr<i_dir::iterator> it(dir != nullptr ? dir->GetIterator() : nullptr);
  if (it == nullptr) {
    const Common::Error error = dir != nullptr ? dir->TakeError() : root->TakeError();
    std::fwprintf(stderr, L"%ls\n", Common::Error::ToString(error).c_str());
    return static_cast<int>(Common::Error::GetCode(error));
  }
  for (; !it->HasError(); it->Next()) {
    for (const wchar_t* p = it->GetName(); *p != 0; ++p) std::printf("%04x", static_cast<unsigned>(*p));
    std::printf("\t%llu\t%llu\t%lld\t%u\t%u\t%llu\n", static_cast<unsigned long long>(it->GetSize()),
                static_cast<unsigned long long>(it->GetAllocatedSize()),
                static_cast<long long>(it->GetModificationTime()), it->GetType(), it->GetHardlinkCount(),
                static_cast<unsigned long long>(it->InodeId()));
  }
  const Common::Error error = it->TakeError();
  if (Common::Error::GetCode(error) != 0x40002) {
    std::fwprintf(stderr, L"%ls\n", Common::Error::ToString(error).c_str());
    return static_cast<int>(Common::Error::GetCode(error));
  }
  std::puts("ok");
  return 0;
}
