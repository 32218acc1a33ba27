#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/pipe.h"

namespace platform::os {
namespace {

TEST(Pipe, NamesMapToSocketsInThePipeFolder) {
  ::unsetenv("DIRLINK_PIPE_DIR");
  EXPECT_EQ(PipeSocketPath(R"(\\.\pipe\ovmera.sock)"), "/run/dirlink/ovmera.sock");
  ::setenv("DIRLINK_PIPE_DIR", "/tmp/pipes", 1);
  EXPECT_EQ(PipeSocketPath("ovmera.sock"), "/tmp/pipes/ovmera.sock");
  ::unsetenv("DIRLINK_PIPE_DIR");
}

}  // namespace
}  // namespace platform::os
