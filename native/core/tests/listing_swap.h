// Test helper: a change made while a tree walk runs. SwapAfterListing replaces the listing call of the NT
// table for its scope and runs the change once, right after the first listing of the whole folder given (a
// long path's "\\?\" form or the plain one) has been read: the walk then acts on entries listed before the
// change.
//
//   SwapAfterListing swap(folder, [&] { MoveFileW(...); native_testing::MakeLinuxLink(outside, folder +
//   L"\\a"); }); Common::RemoveTreeUnfollowed(folder.c_str(), false); EXPECT_TRUE(swap.Done());
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "file/detail/winnt_dir_api.h"
#include "testing/override.h"

namespace core_test {

class SwapAfterListing {
 public:
  SwapAfterListing(std::wstring folder, std::function<void()> change)
      : calls_(Common::detail::g_nt_dir_calls) {
    folder_ = std::move(folder);
    change_ = std::move(change);
    real_ = calls_.saved().nt_query_directory_file;
    Common::detail::g_nt_dir_calls.nt_query_directory_file = Query;
  }
  ~SwapAfterListing() { change_ = nullptr; }
  SwapAfterListing(const SwapAfterListing&) = delete;
  SwapAfterListing& operator=(const SwapAfterListing&) = delete;

  // Whether the change has run.
  bool Done() const { return !change_; }

 private:
  static LONG NTAPI Query(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                          Common::detail::NtIoStatus* status, PVOID buffer, ULONG length, ULONG info_class,
                          BOOLEAN single_entry, PUNICODE_STRING pattern, BOOLEAN restart) {
    const LONG result = real_(file, event, apc_routine, apc_context, status, buffer, length, info_class,
                              single_entry, pattern, restart);
    wchar_t path[MAX_PATH] = {};
    std::wstring listed(path, GetFinalPathNameByHandleW(file, path, MAX_PATH, 0));
    if (listed.rfind(L"\\\\?\\", 0) == 0) listed.erase(0, 4);
    if (change_ && pattern == nullptr && lstrcmpiW(listed.c_str(), folder_.c_str()) == 0) {
      const std::function<void()> once = std::move(change_);
      change_ = nullptr;
      once();
    }
    return result;
  }

  native_testing::Override<Common::detail::NtDirCalls> calls_;
  static inline std::wstring folder_;
  static inline std::function<void()> change_;
  static inline decltype(Common::detail::NtDirCalls::nt_query_directory_file) real_ = nullptr;
};

}  // namespace core_test
