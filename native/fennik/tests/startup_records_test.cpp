// The module's start-up records: the component descriptions' registry (with this program's own descriptions)
// and the listener's thread makers over this build's corvell.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "common/corvell.h"
#include "fennik/component_info.h"
#include "fennik/listener_thread_maker.h"

namespace {

class TestInfo final : public Core::ComponentInfo {
 public:
  explicit TestInfo(std::uint32_t id) : id_(id) {}
  std::uint32_t GetId() const override { return id_; }
  bool GetFlag() const override { return false; }
  Common::Error GetMethodInfo(std::uint32_t, Core::MethodInfo&) const override { return {}; }
  std::uint32_t GetVersion() const override { return 1; }
  std::uint32_t GetMinVersion() const override { return 1; }
  std::uint32_t GetFeatures() const override { return 0; }

 private:
  std::uint32_t id_;
};

// Registered while the program starts, as the module's descriptions are.
const TestInfo g_startup_info(198);
const Core::ComponentInfoRegistrar g_startup_registrar(g_startup_info);

TEST(ComponentInfoRegistry, ASecondDescriptionOfAnIdentifierReplacesTheFirst) {
  Core::ComponentInfoRegistry& registry = Core::ComponentInfoRegistry::Instance();
  EXPECT_EQ(&registry, &Core::ComponentInfoRegistry::Instance());
  EXPECT_EQ(registry.Find(198), &g_startup_info);

  const TestInfo first(251), second(251), other(221);
  registry.Register(first);
  registry.Register(other);
  EXPECT_EQ(registry.Find(251), &first);
  const Core::ComponentInfoRegistrar again(second);
  EXPECT_EQ(registry.Find(251), &second);
  EXPECT_EQ(registry.Find(221), &other);
  EXPECT_EQ(registry.Find(198), &g_startup_info);
  EXPECT_EQ(registry.Find(0xFFFFFFFF), nullptr);
}

struct Ran {
  std::atomic<DWORD> thread{0};
};

DWORD WINAPI Record(void* argument) {
  static_cast<Ran*>(argument)->thread = GetCurrentThreadId();
  return 0x2A;
}

TEST(ListenerThreadMaker, PlainUntilStartUpInstallsThePoolsMaker) {
  // This program constructs no InstallPooledThreadMaker at start-up.
  EXPECT_EQ(Network::ListenerThreadMaker::current.make, &Network::MakePlainThread);
  EXPECT_EQ(Network::ListenerThreadMaker::current.pooled, 0u);
  Ran plain;
  std::unique_ptr<Common::ThreadAccessor> thread = Network::ListenerThreadMaker::current.make(Record, &plain);
  EXPECT_EQ(thread->Wait(), WAIT_OBJECT_0);
  EXPECT_EQ(thread->GetExitCode(), 0x2Au);
  EXPECT_NE(dynamic_cast<Common::Thread*>(thread.get()), nullptr);
  EXPECT_NE(plain.thread, GetCurrentThreadId());

  const InstallPooledThreadMaker install;
  EXPECT_EQ(Network::ListenerThreadMaker::current.make, &MakePooledThread);
  EXPECT_EQ(Network::ListenerThreadMaker::current.pooled, 1u);
  Ran pooled;
  thread = Network::ListenerThreadMaker::current.make(Record, &pooled);
  EXPECT_EQ(thread->Wait(), WAIT_OBJECT_0);
  EXPECT_EQ(thread->GetExitCode(), 0x2Au);
  EXPECT_EQ(thread->GetPriority(), 2);
  EXPECT_NE(dynamic_cast<Common::ThreadAccessorImpl*>(thread.get()), nullptr);  // the pool's handle
  EXPECT_NE(pooled.thread, 0u);
  EXPECT_NE(pooled.thread, GetCurrentThreadId());
  Network::ListenerThreadMaker::current = {&Network::MakePlainThread, 0};
}

}  // namespace
