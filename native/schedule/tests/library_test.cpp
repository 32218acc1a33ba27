// schedule.dll itself: copies loaded from folders of their own, with the built-in archive alone, with a good
// schedule.dat beside it and with one whose catalogue fails the checks. No service runs: each connect gives the
// RPC client error, and removing the zero GUID fails before any command, both with texts of the catalogue in use.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/error_binary.h"
#include "peer_process.h"
#include "schedule/schedule_api.h"
#include "testing/folders.h"

namespace {

using namespace schedule_testing;

using Connect = int (*)(ScheduleSession**, ScheduleErrorInfo*, int);
using Disconnect = int (*)(ScheduleSession**, ScheduleErrorInfo*);
using FreeMemory = void (*)(void*);
using ManagementInit = void (*)(void**, std::uint32_t, std::uint32_t);
using ManagementDestroy = void (*)(void**);
using ManagementRemove = int (*)(void**, const GUID*, ScheduleErrorInfo*);

// The error texts of a copy of schedule.dll in its own folder, with dat beside it (none: ""): the connect's,
// then that of the removal of the zero GUID (catalogue entries 269 and 106).
std::vector<std::wstring> ErrorTexts(const wchar_t* name, const wchar_t* dat) {
  const std::wstring folder = TemporaryFolder(name);
  const std::wstring copy = folder + L"\\schedule.dll";
  if (!CopyFileW((native_testing::ProgramFolder() + L"\\schedule.dll").c_str(), copy.c_str(), FALSE))
    return {L"no copy"};
  if (*dat != 0 && !CopyFileW(dat, (folder + L"\\schedule.dat").c_str(), FALSE)) return {L"no dat"};
  HMODULE library = LoadLibraryW(copy.c_str());
  if (library == nullptr) return {L"not loaded"};
  const auto find = [&](const char* export_name) {
    return reinterpret_cast<void*>(GetProcAddress(library, export_name));
  };
  const auto connect = reinterpret_cast<Connect>(find("ScheduleConnectLocal"));
  const auto disconnect = reinterpret_cast<Disconnect>(find("ScheduleDisconnect"));
  const auto free_memory = reinterpret_cast<FreeMemory>(find("ScheduleFreeMemory"));
  const auto init = reinterpret_cast<ManagementInit>(find("ScheduleManagementInit"));
  const auto destroy = reinterpret_cast<ManagementDestroy>(find("ScheduleManagementDestroy"));
  const auto remove = reinterpret_cast<ManagementRemove>(find("ScheduleManagementRemove"));
  const auto text_of = [&](ScheduleErrorInfo& error) {
    const Common::Error failure = Common::DeserializeError(error.data, error.size);
    const char* module = failure.Record()->kind->GetTextField(failure.Record(), "$module");
    EXPECT_EQ(std::string(module != nullptr ? module : ""), std::string("schedule_vsa64_s_") + DIRLINK_BUILD_NUMBER);
    free_memory(error.data);
    error = {};
    return Common::Error::ToString(failure);
  };
  std::vector<std::wstring> texts;
  ScheduleSession* session = nullptr;
  ScheduleErrorInfo error{};
  texts.push_back(connect(&session, &error, 0) == 0 ? text_of(error) : L"connected");
  disconnect(&session, nullptr);
  void* manager = nullptr;
  init(&manager, 7, 0);
  const GUID zero{};
  texts.push_back(remove(&manager, &zero, &error) == 0 ? text_of(error) : L"removed");
  destroy(&manager);
  return texts;
}

TEST(ScheduleLibrary, CatalogueFromTheArchiveOrAGoodDatBesideIt) {
  const std::wstring empty_id = L"Failed to remove: The task ID is empty.";
  EXPECT_EQ(ErrorTexts(L"schedule_plain", L""), (std::vector<std::wstring>{L"RPC client error.", empty_id}));
  EXPECT_EQ(ErrorTexts(L"schedule_good", DIRLINK_SCHEDULE_GOOD_DAT),
            (std::vector<std::wstring>{L"Replaced client error.", L"Replaced empty id."}));
  EXPECT_EQ(ErrorTexts(L"schedule_bad", DIRLINK_SCHEDULE_BAD_DAT),
            (std::vector<std::wstring>{L"RPC client error.", empty_id}));
}

}  // namespace
