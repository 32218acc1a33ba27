#include "quorvane/internal/log/level.h"

namespace quorvane::log {

skelmar::Level FailureLevel(const platform::Context& ctx, const platform::Error& err) {
  const auto ended = ctx.Err();
  const bool canceled =
      platform::Is(err, platform::ErrCanceled) || (ended && platform::Is(*ended, platform::ErrCanceled));
  return canceled ? skelmar::LevelDebug : skelmar::LevelError;
}

void Written(skelmar::Skelmar& l, const platform::Context& ctx, const platform::Result<void>& written,
             skelmar::Message msg) {
  if (!written) Failure(l, ctx, std::move(msg), written.error());
}

}  // namespace quorvane::log
