// The scheduler service component of the product's package: the scheduler service "QnlTbk2Svc" (telbrik2.exe
// with its helper gravmoth.exe) set up and removed through schedule.dll's setup functions. The immediate step
// records the two program paths and the removal choice in the family's CustomActionData; the deferred steps
// read only that. Every step writes "TAVRIX:" lines and answers 0 or 1603; nothing throws.
//
//   UINT result = Telbrik2::Prepn(install);      // immediate
//   UINT result = Telbrik2::Install(install);    // deferred; its rollback is Telbrik2::Uninstall
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>

#include "schedule/schedule_api.h"

namespace Telbrik2 {

// {DA58B703-6443-4E19-A27A-FEE9B0BB78B0}
inline constexpr GUID kFamily = {
    0xDA58B703, 0x6443, 0x4E19, {0xA2, 0x7A, 0xFE, 0xE9, 0xB0, 0xBB, 0x78, 0xB0}};

inline constexpr wchar_t kDeleteAllSettings[] = L"DELETE_ALL_SETTINGS";
inline constexpr wchar_t kServicePathKey[] = L"SCHED_FILE_ID";
inline constexpr wchar_t kHelperPathKey[] = L"HLP_FILE_ID";

inline constexpr std::uint32_t kNoComponentErrorCode = 0x926A5;
inline constexpr std::uint32_t kInstallErrorCode = 0x986A6;
inline constexpr std::uint32_t kUninstallErrorCode = 0x9A6A7;

UINT Prepn(MSIHANDLE install);
// Installs the service unless it is there already, then asks for its delayed start whatever the outcome.
UINT Install(MSIHANDLE install);
// Removes the service, erasing its tasks only when DELETE_ALL_SETTINGS was exactly "1".
UINT Uninstall(MSIHANDLE install);

}  // namespace Telbrik2

UINT SchedulerServiceInstall(MSIHANDLE install);
UINT SchedulerServiceUninstall(MSIHANDLE install);
// The rollback during an update: nothing is undone.
UINT MsiTelbrik2Rollback(MSIHANDLE install);

// Gives a block of schedule.dll back with ScheduleFreeMemory.
struct ScheduleMemoryDeleter {
  void operator()(unsigned char* block) const { ScheduleFreeMemory(block); }
};
using ScheduleMemory = std::unique_ptr<unsigned char, ScheduleMemoryDeleter>;
