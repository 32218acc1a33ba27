# Every outside library of the service programs, found once for the whole tree.
set(Boost_NO_SYSTEM_PATHS OFF)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG
  PATHS /usr/lib/x86_64-linux-gnu/cmake NO_DEFAULT_PATH)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)
