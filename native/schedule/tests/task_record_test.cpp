// The task record's vocabulary: dates that count as not set, the name tables and the text of flag words.
#include <gtest/gtest.h>

#include <cstring>

#include "schedule/lib/task_record.h"

namespace {

using namespace SchedulerVer3;

TEST(ScheduleTaskRecord, AllZeroIsAnEmptyTaskWithDatesNotSet) {
  task_parameters record{};
  EXPECT_TRUE(IsEmptyTask(record));
  EXPECT_FALSE(IsDateSet(record.begin_date));
  EXPECT_FALSE(IsRunResultSet(record.last_result));
  record.flags_ex2 = 1;
  EXPECT_FALSE(IsEmptyTask(record));
  unsigned char bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  EXPECT_EQ(bytes[3351], 1) << "flags_ex2 lies unaligned at 3351";

  struct {
    ScheduleDate date;
    bool set;
  } const dates[] = {{{1, 1, 2024}, true},   {{31, 12, 1999}, true}, {{0, 5, 2024}, false},
                     {{32, 5, 2024}, false}, {{5, 0, 2024}, false},  {{5, 13, 2024}, false}};
  for (const auto& row : dates) EXPECT_EQ(IsDateSet(row.date), row.set) << DateToText(row.date);
  EXPECT_EQ(DateToText({3, 7, 2024}), "03.07.2024");
  EXPECT_EQ(TimeToText({5, 4, 3}), " 3:04:05");
}

TEST(ScheduleTaskRecord, FlagWordsAndValueTablesPrintTheirNames) {
  EXPECT_EQ(FlagsToText(0xFFFFFFFF, TaskFlagName), "all set!");
  EXPECT_EQ(FlagsToText(0xFFFFFFFE, TaskFlagName), "^ ENABLED");
  EXPECT_EQ(FlagsToText(0x5, TaskFlagName), "ONCE ENABLED");
  EXPECT_EQ(FlagsToText(0, TaskFlagName), "");
  EXPECT_EQ(FlagsToText(0x00FFFFFF, TaskFlagName).rfind("RESERVED9 NO_WAIT_LOGOFF ", 0), 0u)
      << "24 of 32 bits are not more than three quarters";
  EXPECT_EQ(FlagsToText(0x01FFFFFF, TaskFlagName), "^ LOCAL_SYSTEM JOIN_EXEC_APP NO_ROAM_PROFILE DEFAULT_PROFILE "
                                                   "ONCE_DAY_RUN REBOOT DELAY_OR_LOGON");
  EXPECT_EQ(FlagsToText(0x41000001, CapabilityName), "PREVENT_FROM_SLEEPING ? BANNED_WIFI");

  struct {
    const char* (*names)(std::uint32_t);
    std::uint32_t value;
    const char* name;
  } const names[] = {
      {TaskFlagName, 0x80000000, "LOCAL_SYSTEM"}, {TaskFlagExName, 0x4000, "WHEN_HOST_AVAILABLE"},
      {TaskFlagEx2Name, 0x800, "WHEN_ON_ALLOWED_WIFI"}, {TaskFlagEx2Name, 0x1000, "?"},
      {ConditionName, 0x80000, "ALLOWED_WIFI"}, {ServiceKeptFlagName, 0x8, "ORDERED_RUN_NOT_CONFIRMED"},
      {CapabilityName, 0x1000000, "?"}, {CapabilityName, 0x80000000, "WHEN_AC"},
      {ServiceStateFlagName, 0x20000000, "AC"}, {ServiceStateFlagName, 0x10, "?"},
      {ExecFlagName, 0x08000000, "CREATE_NO_WINDOW"}, {AdapterFlagName, 0x200, "IPV6_MANAGE_ADDRESS_CONFIG"},
      {UnicastAddressFlagName, 0x2, "TRANSIENT"}, {ConnectionStateName, 0x40, "CONFIGURED"},
      {ConnectionCostName, 0x80000, "APPROACHINGDATALIMIT"}, {ConnectionCostName, 0x8, "?"},
      {WirelessNetworkFlagName, 0x100, "AUTO_CONNECT_FAILED"}, {ScheduleTypeName, 4, "monthlyex"},
      {ScheduleTypeName, 5, "?"}, {TaskStateName, 2, "running"}, {RunReasonName, 23, "AC"},
      {RunReasonName, 24, "?"}, {ProductName, 7, "?"}, {OsKindName, 1, "QUENLOR"},
      {OperationalStatusName, 7, "LOWER_LAYER_DOWN"}, {OperationalStatusName, 0, "?"},
      {InterfaceTypeName, 6, "ETHERNET_CSMACD"}, {InterfaceTypeName, 71, "IEEE80211"},
      {InterfaceTypeName, 196, "OPTICAL_TRANSPORT"}, {InterfaceTypeName, 197, "?"},
      {InterfaceTypeName, 259, "IEEE802154"}, {WirelessNetworkTypeName, 3, "ANY"},
  };
  for (const auto& row : names) EXPECT_STREQ(row.names(row.value), row.name) << row.value;
  for (std::uint32_t product = 0; product <= 6; ++product) EXPECT_STRNE(ProductName(product), "?");
}

}  // namespace
