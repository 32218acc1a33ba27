/*
 * Follows an error through the errors it wraps and compares each link's native code with its
 * dialect's uniqueness codes.
 */
#include "platform/sql/drivers/errors.h"

namespace platform::sql::drivers {

bool IsUniqueViolation(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    const ErrorImpl& impl = e->Impl();
    if (const auto* lite = dynamic_cast<const SQLiteError*>(&impl)) {
      // The primary code would not do: 2067 & 0xff and 1555 & 0xff are both 19, shared by all
      // constraint failures.
      if (lite->ExtendedCode() == 2067 || lite->ExtendedCode() == 1555) return true;
    } else if (const auto* pg = dynamic_cast<const PgError*>(&impl)) {
      if (pg->SQLState() == "23505") return true;
    } else if (const auto* my = dynamic_cast<const MySQLError*>(&impl)) {
      if (my->Number() == 1062) return true;
    } else if (const auto* ms = dynamic_cast<const MsSQLError*>(&impl)) {
      if (ms->Number() == 2627) return true;
    }
  }
  return false;
}

}  // namespace platform::sql::drivers
