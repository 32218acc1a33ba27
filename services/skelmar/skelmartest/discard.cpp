/*
 * Backs NewDiscard with a writer whose Write reports the full length of its input without storing
 * it, and whose Close succeeds.
 */
#include "skelmar/skelmartest/discard.h"

namespace skelmar::skelmartest {
namespace {

class Discard final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override { return data.size(); }
  platform::Result<void> Close() override { return {}; }
};

}  // namespace

std::shared_ptr<platform::io::WriteCloser> NewDiscard() {
  return std::make_shared<Discard>();
}

}  // namespace skelmar::skelmartest
