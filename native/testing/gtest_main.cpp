#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  // The listing that CTest's test discovery reads stays plain.
  if (!GTEST_FLAG_GET(list_tests)) {
    std::printf("test program result: %d\n", code);
    std::fflush(stdout);
  }
  return code;
}
