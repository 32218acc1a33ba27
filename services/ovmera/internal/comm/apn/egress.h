// The hand-off queue between a stream's producers and its writer task. It has no buffer: a producer waits,
// on its own lock and condition, until the writer takes its packet, the producer gives up, or the queue is
// closed; a packet given up before the writer took it is withdrawn and never written.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "ovmera/internal/comm/apn/frames.h"
#include "platform/http/conn.h"

namespace ovmera::comm::apn {

class egressQueue {
 public:
  enum class Put { kTaken, kStopped, kTimedOut, kClosed };

  // Offers p; lock (held on entry, still held on return) and cv are the producer's, and stop and until are
  // read under lock whenever cv is notified: until, when it gives a time, bounds the wait.
  using Until = std::function<std::optional<platform::http::TimePoint>()>;
  Put Offer(packet p, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& stop, const Until& until = nullptr);
  // Offers p and waits only for the writer or the close of the queue.
  Put Offer(packet p);

  enum class Took { kPacket, kTimer, kStop };
  struct Taken {
    Took what;
    packet p;
  };
  // The writer's next packet; kTimer once timer has passed (before any packet), kStop after Stop (when
  // honour_stop).
  Taken Take(std::optional<platform::http::TimePoint> timer, bool honour_stop);
  void Stop();
  // Refuses new packets and releases the producers still waiting with kClosed.
  void Close();

 private:
  struct item {
    packet p;
    std::mutex* mu;
    std::condition_variable* cv;
    enum { kQueued, kTaken, kClosed } state = kQueued;
  };
  // Tells a producer its item's fate; the item is not touched after this.
  static void Settle(item* it, decltype(item::state) state);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<item*> items_;
  bool stopped_ = false;
  bool closed_ = false;
};

}  // namespace ovmera::comm::apn
