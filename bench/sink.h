// The byte-rate benchmarks' loopback sink (accepts every connection and reads each to its end) and writer.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/http/conn.h"

namespace dirlink::bench {

// Accepts every connection; each is read to its end (and dropped) by a thread of its own.
class Sink {
 public:
  Sink() : listener_(platform::http::ListenTCP("127.0.0.1:0").value()) {
    accept_ = std::thread([this] {
      for (;;) {
        auto conn = listener_->Accept();
        if (!conn) return;
        std::thread([c = std::shared_ptr<platform::http::Conn>(std::move(*conn))] {
          std::array<char, 64 * 1024> buf{};
          for (;;) {
            auto n = c->Read(buf);
            if (!n || *n == 0) return;
          }
        }).detach();
      }
    });
  }
  ~Sink() {
    (void)listener_->Close();
    accept_.join();
  }
  std::string Addr() const { return listener_->Addr(); }

 private:
  std::unique_ptr<platform::http::Listener> listener_;
  std::thread accept_;
};

// Writes state.range(0) bytes to conn per iteration, counting them, then closes it; a failed dial or write
// ends the benchmark with its error.
inline void WriteChunks(benchmark::State& state,
                        platform::Result<std::unique_ptr<platform::http::Conn>> conn) {
  if (!conn) {
    state.SkipWithError(conn.error().Message().c_str());
    return;
  }
  const std::string chunk(state.range(0), 'b');
  for (auto _ : state) {
    if (!(*conn)->Write(chunk)) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  (void)(*conn)->Close();
}

}  // namespace dirlink::bench
