#include "quorvane/internal/log/level.h"

namespace quorvane::log {

skelmar::Level FailureLevel(const platform::Context& ctx, const platform::Error& err) {
  const auto ended = ctx.Err();
  const bool canceled =
      platform::Is(err, platform::ErrCanceled) || (ended && platform::Is(*ended, platform::ErrCanceled));
  return canceled ? skelmar::LevelDebug : skelmar::LevelError;
}

}  // namespace quorvane::log
