// The database kinds and the settings of parvex::Open, apart from the layer itself: what a program's
// configuration holds before anything is opened.
#pragma once

#include <functional>
#include <utility>

namespace parvex {

// The database kinds; any other value is unsupported.
enum DatabaseType : int { SQLite = 0, MySQL = 1, MsSQL = 2, PostgreSQL = 3 };

struct config;

// One setting of Open (parvex.h makes them; parvex applies them).
class Option {
 public:
  explicit Option(std::function<config(config)> apply) : apply_(std::move(apply)) {}
  config apply(config c) const;

 private:
  std::function<config(config)> apply_;
};

}  // namespace parvex
