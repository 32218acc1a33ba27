// The native task wrappers and function objects against the test peer: what each one sends (from the peer's
// journal), what it leaves in the service and the first (or, for the deleter, last) error it keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/error_binary.h"
#include "management_test_support.h"
#include "schedule/lib/guid.h"
#include "schedule/management/mini_wrapper.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

// Runs the wrapper function objects against the test peer and checks three things: the commands
// that reached the peer, the record read back by id, and the error the object holds. A test builds
// or stores native records, passes them to one object through its call operator and then reads its
// result members. The journal mark is taken after the setup, so that what the setup sends is not
// counted. A scripted reply is used up by one command, so failures are queued in the order in
// which they should strike.
class Functors : public ManagementTest {
 protected:
  // The commands the peer received since the mark.
  std::vector<std::uint32_t> CommandsSince(std::uint32_t mark) {
    std::vector<std::uint32_t> commands;
    for (std::uint32_t n = mark; n < Peer().Count(); ++n) commands.push_back(WordAt(Peer().Message(n), 4));
    return commands;
  }
  // EXPECT is used because a function that returns a value cannot hold a fatal ASSERT; after a
  // failed read the test goes on with whatever the record holds.
  task_parameters Stored(std::uint64_t id) {
    task_parameters record{};
    EXPECT_FALSE(manager_.ReadTask(id, record, nullptr, nullptr, false));
    return record;
  }
  // The cast relies on wchar_t having 16 bits, as on Windows, and the copy runs to the first zero,
  // so the field must be terminated.
  static std::wstring Text(const char16_t* field) { return reinterpret_cast<const wchar_t*>(field); }
  // Copies the record, so later changes to the caller's one do not reach the entry. Nothing is
  // stored in the peer.
  static NativeTaskEntry Entry(std::uint64_t id, const task_parameters& record) {
    return {id, std::make_shared<task_parameters>(record)};
  }
};

TEST_F(Functors, CreatorCollectsStoredEntriesWithoutSendingAndRefusesThemWithoutId) {
  task_parameters stored{};
  // With marks 2 and an id the record is collected as it is; with the same marks and id 0 it gives
  // 0x0009000A. A record without marks is accepted with id 0, as the next test shows.
  stored.management_marks = 2;
  NativeTaskCreator creator({}, manager_);
  const std::uint32_t mark = Peer().Count();
  creator(Entry(0x500000007, stored));
  EXPECT_TRUE(CommandsSince(mark).empty());
  EXPECT_FALSE(creator.error);
  ASSERT_EQ(creator.collected.count(0x500000007), 1u);

  creator(Entry(0, stored));
  EXPECT_EQ(Common::Error::GetCode(creator.error), 0x0009000Au);
  // A creator without an error would send this entry, so the empty journal below proves that the
  // held error stops it.
  creator(Entry(0, task_parameters{}));  // ignored once an error is held
  EXPECT_TRUE(CommandsSince(mark).empty());
  EXPECT_EQ(creator.collected.size(), 1u);
}

TEST_F(Functors, CreatorAppliesMasksGuidAndMarks) {
  task_parameters record{};
  // kFlagHidden is cleared, kFlagEnabled and kFlagStartup are added and kFlagTime passes through.
  // The marks go from 0 to 3 on this path, while the updater leaves 1.
  record.flags = kFlagHidden | kFlagTime;
  NativeTaskCreator creator({{kFlagHidden}, {kFlagEnabled, kFlagStartup}, L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                            manager_);
  creator(Entry(0, record));
  ASSERT_FALSE(creator.error);
  ASSERT_EQ(creator.collected.size(), 1u);
  const task_parameters back = Stored(creator.collected.begin()->first);
  EXPECT_EQ(back.flags, kFlagTime | kFlagEnabled | kFlagStartup);
  EXPECT_EQ(Text(back.guid), L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(back.management_marks, 3);

  // Makes the next command 0, the store, fail; the dash stands where FailNext puts the bytes of an
  // error block. The creator still has an inner error below its own 0x00090061.
  ASSERT_EQ(Peer().Control("reply 0 87 -"), "ok");
  NativeTaskCreator failing({}, manager_);
  failing(Entry(0, record));
  EXPECT_EQ(Common::Error::GetCode(failing.error), 0x00090061u);
  EXPECT_TRUE(Common::Error::GetInner(failing.error));
}

TEST_F(Functors, UpdaterClearsBeforeSettingAndStores) {
  task_parameters record{};
  record.flags = kFlagHidden | kFlagToken | kFlagShutdown;
  record.flags_ex2 = kEx2LocalService | kEx2NetworkService;
  record.product = 4;
  const auto entry = StoreNative(record);
  NativeTaskUpdaterParams params;
  // kFlagStartup is in both the clear and the set list and survives, which holds only if clearing
  // comes first. kFlagToken is in neither list, yet with an account given the stored record has
  // kFlagAccount and no kFlagToken.
  params.flags_to_clear = {kFlagHidden | kFlagStartup, kFlagShutdown};
  params.flags_to_set = {kFlagStartup};
  params.flags_ex2_to_clear = {kEx2LocalService};
  params.flags_ex2_to_set = {kEx2NetworkService | kEx2WhenAc};
  params.ignore_policy = true;
  params.account = L"CORP\\svc";
  params.password = L"pa55";
  NativeTaskUpdater updater(params, manager_);
  const std::uint32_t mark = Peer().Count();
  updater(*entry);
  ASSERT_FALSE(updater.error);
  EXPECT_EQ(CommandsSince(mark), std::vector<std::uint32_t>{0});  // no policy request, one store
  EXPECT_EQ(updater.updated, std::vector<std::uint64_t>{entry->id});
  const task_parameters back = Stored(entry->id);
  EXPECT_EQ(back.flags, kFlagStartup | kFlagAccount);
  EXPECT_EQ(back.flags_ex2, kEx2NetworkService | kEx2WhenAc | kEx2OrderedRunClient);  // product 4
  EXPECT_EQ(back.flags_ex, kExIgnorePolicy);
  EXPECT_EQ(back.flags_later, 0u);
  EXPECT_EQ(Text(back.user), L"CORP\\svc");
  EXPECT_EQ(Text(back.password), L"pa55");
  EXPECT_EQ(back.management_marks, 1);
}

TEST_F(Functors, UpdaterWithoutAccountAndWithPolicy) {
  task_parameters record{};
  record.product = 7;
  const auto entry = StoreNative(record);
  NativeTaskUpdaterParams params;
  params.policy = L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  params.logon_service = true;
  NativeTaskUpdater updater(params, manager_);
  updater(*entry);
  ASSERT_FALSE(updater.error);
  const task_parameters back = Stored(entry->id);
  EXPECT_EQ(back.flags_later, kLaterAccount);
  EXPECT_EQ(back.flags_ex, kExLogonService);
  EXPECT_EQ(back.flags_ex2, 0u);  // ordered run client 2, but not product 4
  ScheduleWideString policy{};
  EXPECT_FALSE(manager_.GetPolicyGuid(entry->id, policy));
  EXPECT_EQ(Utf8(policy), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  FreeWideString(policy);

  // Command 41 carries the policy and goes out before the store. When it fails the updater stops:
  // no command 0 follows and the id is not listed in updated.
  ASSERT_EQ(Peer().Control("reply 41 87 -"), "ok");
  NativeTaskUpdater failing(params, manager_);
  const std::uint32_t mark = Peer().Count();
  failing(*entry);
  EXPECT_EQ(Common::Error::GetCode(failing.error), 0x00090089u);
  EXPECT_EQ(CommandsSince(mark), std::vector<std::uint32_t>{41});  // not stored
  EXPECT_TRUE(failing.updated.empty());
}

// A scripted failure of the command whose error block holds the code.
void FailNext(std::uint32_t command, std::uint32_t code) {
  // SerializeError returns a heap array, which the unique_ptr frees, and its length through size.
  // A failed ASSERT leaves just this helper, not the test that called it.
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(Common::MakeError(COMMON_ERROR_SITE, code), size));
  ASSERT_EQ(Peer().Control("reply " + std::to_string(command) + " 87 " +
                           Hex(std::vector<unsigned char>(block.get(), block.get() + size))),
            "ok");
}

TEST_F(Functors, DeleterTriesEveryIdAndKeepsTheLastFailureUnlessToldToStop) {
  // Despite its name this task is deleted in the end: the two scripted failures are spent on the
  // first two ids, so the third command 1 succeeds and the later ReadTask has to fail.
  const std::uint64_t kept = StoreNative(task_parameters{})->id;
  FailNext(1, 0x00090801);
  FailNext(1, 0x00090802);
  NativeTaskDeleter deleter(manager_, false);
  const std::uint32_t mark = Peer().Count();
  for (const std::uint64_t id : {std::uint64_t{0x100000009}, std::uint64_t{0x10000000A}, kept}) deleter(id);
  EXPECT_EQ(CommandsSince(mark), (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(Common::Error::GetCode(deleter.error), 0x0009008Bu);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(deleter.error)), 0x00090802u);
  task_parameters gone{};
  EXPECT_TRUE(manager_.ReadTask(kept, gone, nullptr, nullptr, false));

  // One failure is enough here: if the second id were sent as well, the journal would show a
  // second command 1.
  FailNext(1, 0x00090801);
  NativeTaskDeleter stopping(manager_, true);
  const std::uint32_t second = Peer().Count();
  stopping(0x100000009);
  stopping(0x10000000A);
  EXPECT_EQ(CommandsSince(second), std::vector<std::uint32_t>{1});
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(stopping.error)), 0x00090801u);
}

TEST_F(Functors, IdPreparerGivesATaskWithoutGuidANewOneAndStoresIt) {
  task_parameters record{};
  record.flags = kFlagEnabled;
  const auto fresh = StoreNative(record);
  // 72 bytes are the 36 characters of a GUID text at two bytes each; the terminator comes from the
  // zeroed record.
  std::memcpy(record.guid, u"11111111-2222-3333-4444-555555555555", 72);
  const auto named = StoreNative(record);
  record.flags = 0;
  std::memcpy(record.guid, u"AAAAAAAA-2222-3333-4444-555555555555", 72);
  const auto disabled = StoreNative(record);

  // The argument selects by kFlagEnabled: true takes fresh and named, false takes disabled alone.
  // Texts are collected in call order, so index 0 is the GUID made for fresh, which must also be
  // found in the peer.
  NativeTaskIDPreparer enabled(true, manager_);
  for (const auto& entry : {fresh, named, disabled}) enabled(*entry);
  ASSERT_FALSE(enabled.error);
  ASSERT_EQ(enabled.collected.size(), 2u);
  const std::wstring made = enabled.collected[0];
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(enabled.collected[1], L"11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(Text(Stored(fresh->id).guid), made);
  GUID parsed{};
  EXPECT_TRUE(manager_.ReadTaskGuid(fresh->id, parsed));
  EXPECT_EQ(GuidText(parsed), made);

  NativeTaskIDPreparer others(false, manager_);
  for (const auto& entry : {fresh, named, disabled}) others(*entry);
  EXPECT_EQ(others.collected, std::vector<std::wstring>{L"AAAAAAAA-2222-3333-4444-555555555555"});
}

TEST_F(Functors, ConstructorReadsPolicyAccountProgramAndDropsOnFailure) {
  GUID id{};
  ScheduleCreateGuid(&id);
  task_parameters record{};
  record.flags = kFlagStartup;
  const std::wstring text = GuidText(id);
  std::memcpy(record.guid, text.c_str(), 72);
  std::memcpy(record.user, u"CORP\\svc", 16);
  std::memcpy(record.exec_app, u"C:\\agent.exe", 24);
  std::memcpy(record.exec_cmd, u"--now", 10);
  const auto entry = StoreNative(record);
  // The policy GUID is set by a call of its own and not through the record, so the constructor has
  // to ask the service for it.
  ASSERT_FALSE(manager_.SetPolicyGuid(entry->id, L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));

  TaskConstructor constructor(manager_);
  constructor(id, {});  // an empty group makes no task
  constructor(id, {entry});
  ASSERT_FALSE(constructor.error);
  ASSERT_EQ(constructor.tasks.size(), 1u);
  const Task& task = *constructor.tasks[0];
  EXPECT_EQ(GuidText(task.id), text);
  EXPECT_EQ(GuidText(task.policy_id), L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(Utf8(task.account), "CORP\\svc");
  EXPECT_EQ(task.password.length, 0u);
  EXPECT_EQ(Utf8(task.program), "C:\\agent.exe");
  EXPECT_EQ(Utf8(task.command_line), "--now");

  // A failed command 98 while the task is being built leaves 0x0009008A and no half-built task in
  // the list.
  ASSERT_EQ(Peer().Control("reply 98 87 -"), "ok");
  TaskConstructor failing(manager_);
  failing(id, {entry});
  EXPECT_EQ(Common::Error::GetCode(failing.error), 0x0009008Au);
  EXPECT_TRUE(failing.tasks.empty());
}

TEST_F(Functors, RunningPredicate) {
  // A default entry holds no record; the predicate has to answer false for it instead of reading a
  // state.
  NativeTaskEntry entry;
  EXPECT_FALSE(IsNativeTaskRunning(entry));
  entry.record = std::make_shared<task_parameters>();
  entry.record->state = kRunning;
  EXPECT_TRUE(IsNativeTaskRunning(entry));
  entry.record->state = kWaiting;
  EXPECT_FALSE(IsNativeTaskRunning(entry));
}

}  // namespace
