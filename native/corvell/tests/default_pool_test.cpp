// The default pool, compiled into this program: a use after its teardown reports and ends the process.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/corvell/corvell_impl.h"
#include "corvell_test_support.h"
#include "testing/child_run.h"

namespace {

TEST(DefaultPool, UseAfterTeardownEndsTheProcess) {
  if (corvell_testing::IsChild()) {
    delete Common::DefaultCorvellPool();  // as the unload clean-up does
    Common::DefaultCorvellPool();
    return;  // not reached
  }
  const native_testing::ChildOutput child =
      native_testing::RunSelf("DefaultPool.UseAfterTeardownEndsTheProcess", {"DIRLINK_CORVELL_CHILD=1"});
  EXPECT_EQ(child.status, 3u) << child.out << child.err;
  EXPECT_NE(child.err.find("Assertion failed: !\"Default thread pool is already deinitialized\", file "
                           "core\\common\\corvell\\corvell_impl, line 452"),
            std::string::npos)
      << child.err;
}

}  // namespace
