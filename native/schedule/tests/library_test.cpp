// schedule.dll itself: copies loaded from folders of their own, with the built-in archive alone, with a good
// schedule.dat beside it and with one whose catalogue fails the checks. No service runs: each connect gives the
// RPC client error, whose text comes from the catalogue in use.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/error_binary.h"
#include "peer_process.h"
#include "schedule/schedule_api.h"

namespace {

using namespace schedule_testing;

using Connect = int (*)(ScheduleSession**, ScheduleErrorInfo*, int);
using Disconnect = int (*)(ScheduleSession**, ScheduleErrorInfo*);
using FreeMemory = void (*)(void*);

// The text of the connect error of a copy of schedule.dll in its own folder, with dat beside it (none: "").
std::wstring ConnectErrorText(const wchar_t* name, const wchar_t* dat) {
  const std::wstring folder = TemporaryFolder(name);
  const std::wstring copy = folder + L"\\schedule.dll";
  if (!CopyFileW((ProgramFolder() + L"schedule.dll").c_str(), copy.c_str(), FALSE)) return L"no copy";
  if (*dat != 0 && !CopyFileW(dat, (folder + L"\\schedule.dat").c_str(), FALSE)) return L"no dat";
  HMODULE library = LoadLibraryW(copy.c_str());
  if (library == nullptr) return L"not loaded";
  const auto connect = reinterpret_cast<Connect>(reinterpret_cast<void*>(GetProcAddress(library, "ScheduleConnectLocal")));
  const auto disconnect = reinterpret_cast<Disconnect>(reinterpret_cast<void*>(GetProcAddress(library, "ScheduleDisconnect")));
  const auto free_memory = reinterpret_cast<FreeMemory>(reinterpret_cast<void*>(GetProcAddress(library, "ScheduleFreeMemory")));
  ScheduleSession* session = nullptr;
  ScheduleErrorInfo error{};
  std::wstring text = L"connected";
  if (connect(&session, &error, 0) == 0) {
    const Common::Error failure = Common::DeserializeError(error.data, error.size);
    text = Common::Error::ToString(failure);
    const char* module = failure.Record()->kind->GetTextField(failure.Record(), "$module");
    EXPECT_EQ(std::string(module != nullptr ? module : ""), std::string("schedule_vsa64_s_") + DIRLINK_BUILD_NUMBER);
  }
  free_memory(error.data);
  disconnect(&session, nullptr);
  return text;
}

TEST(ScheduleLibrary, CatalogueFromTheArchiveOrAGoodDatBesideIt) {
  EXPECT_EQ(ConnectErrorText(L"schedule_plain", L""), L"RPC client error.");
  EXPECT_EQ(ConnectErrorText(L"schedule_good", DIRLINK_SCHEDULE_GOOD_DAT), L"Replaced client error.");
  EXPECT_EQ(ConnectErrorText(L"schedule_bad", DIRLINK_SCHEDULE_BAD_DAT), L"RPC client error.");
}

}  // namespace
