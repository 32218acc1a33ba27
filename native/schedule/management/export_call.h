// Calling a task export from the management layer: the export gets a fresh ScheduleErrorInfo and its result
// comes back as an error chain.
#pragma once

#include "common/error.h"
#include "common/error_binary.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3::ScheduleManagement {

// The export's chain: empty when it succeeded, else rebuilt from the block it left (a failure that left none,
// which only a lack of memory causes, still reads as a failure). The block is freed in every case.
template <typename Call>
Common::Error RunExport(Call&& call) {
  ScheduleErrorInfo info{};
  const int succeeded = call(&info);
  Common::Error error;
  if (succeeded == 0) {
    error = Common::DeserializeError(info.data, info.size);
    if (!error) error = Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  }
  ScheduleFreeMemory(info.data);
  return error;
}

}  // namespace SchedulerVer3::ScheduleManagement
