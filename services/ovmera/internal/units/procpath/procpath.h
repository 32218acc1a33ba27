// What the system tells of a running process looked up by its id: the program it runs, when it started, its
// parent and group, the users it runs as.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"

namespace ovmera::units::procpath {

// The absolute path of the program file that process pid runs; a file replaced or removed since the start
// is still named by its old path. Fails when the process does not exist or cannot be queried.
platform::Result<std::string> ProcessImagePath(int pid);

struct ProcessStat {
  int ppid = 0;
  int pgrp = 0;
  platform::Time started{};  // the system clock's time at the start, to the clock tick
};

// The parent, group and start of process pid; fails when it does not exist.
platform::Result<ProcessStat> ProcessStatOf(int pid);

struct ProcessUsers {
  uid_t real = 0;
  uid_t effective = 0;
};

// The real and effective user of process pid; fails when it does not exist.
platform::Result<ProcessUsers> ProcessUsersOf(int pid);

// The readers of the two files, whose texts the processes named in them have a hand in (a program's name
// may hold anything): none when a text lacks what is read of it.
struct StatFields {
  int ppid = 0;
  int pgrp = 0;
  unsigned long long start_ticks = 0;  // clock ticks since boot
};
std::optional<StatFields> ParseStat(std::string_view text);
std::optional<ProcessUsers> ParseStatus(std::string_view text);

}  // namespace ovmera::units::procpath
