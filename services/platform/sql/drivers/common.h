// Pieces the built-in drivers share.
#pragma once

#include <span>
#include <vector>

#include "platform/sql/driver.h"

namespace platform::sql::drivers {

// A connection of a network database: every optional capability the pool looks for.
class NetworkConn : public driver::Conn,
                    public driver::Pinger,
                    public driver::ExecerContext,
                    public driver::QueryerContext,
                    public driver::ConnPrepareContext,
                    public driver::ConnBeginTx,
                    public driver::SessionResetter,
                    public driver::Validator {};

// Plain values as positional arguments (the statements' plain Exec and Query).
inline std::vector<driver::NamedValue> Positional(std::span<const Value> args) {
  std::vector<driver::NamedValue> out;
  out.reserve(args.size());
  int i = 0;
  for (const auto& v : args) out.push_back({"", ++i, v});
  return out;
}

}  // namespace platform::sql::drivers
