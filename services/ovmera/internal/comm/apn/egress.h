// The hand-off queue between a stream's producers and its writer task. It holds packets up to a byte budget:
// a producer whose packet fits returns at once; one that finds the budget spent waits, on its own lock and
// condition, until the writer takes its packet, the producer gives up, or the queue is closed. A packet given
// up before the writer took it is withdrawn and never written. Packets go out in the order they were offered.
// A producer that may block finds the writer idle with nothing queued: it writes its packet itself with the
// writer's function (WriteNow), which spares the hand-off to the writer task; one write runs at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ovmera/internal/comm/apn/frames.h"
#include "platform/http/conn.h"

namespace ovmera::comm::apn {

class egressQueue {
 public:
  // Bytes of channel data that may wait for the writer without holding up their producers.
  static constexpr std::size_t kBudget = 256 * 1024;

  enum class Put { kTaken, kStopped, kTimedOut, kClosed };

  // Offers p; lock (held on entry, still held on return) and cv are the producer's, and stop and until are
  // read under lock whenever cv is notified: until, when it gives a time, bounds the wait.
  using Until = std::function<std::optional<platform::http::TimePoint>()>;
  Put Offer(packet p, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& stop, const Until& until = nullptr);
  // Offers p and waits only for the writer or the close of the queue.
  Put Offer(packet p);
  // Queues p when it fits the budget (kTaken), else leaves it (kStopped); never waits.
  Put TryOffer(packet& p);

  // Writes p with the writer's function when nothing is queued and no write runs; false otherwise (p is
  // left). Never while a lock of the producer's is held that the writer's function may want.
  bool WriteNow(const packet& p);

  enum class Took { kPacket, kTimer, kStop };
  struct Taken {
    Took what;
    std::vector<packet> ps;  // every packet waiting, in order
  };
  // The writer's next packets; kTimer once timer has passed (before any packet), kStop after Stop once the
  // queue is empty (when honour_stop). After kPacket and kTimer the writer writes and calls EndWrite.
  Taken Take(std::optional<platform::http::TimePoint> timer, bool honour_stop);
  void EndWrite();
  // The function with which producers write (none: they hand every packet over); setting it waits for a
  // write in progress.
  void SetWriter(std::function<void(const packet&)> write);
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
  // A packet in the budget (waiter empty) or a producer's item that waits for the writer.
  struct entry {
    packet p;
    item* waiter = nullptr;
  };
  // Tells a producer its item's fate; the item is not touched after this.
  static void Settle(item* it, decltype(item::state) state);
  static std::size_t Size(const packet& p);
  // Queues p within the budget; under mu_.
  bool FitsLocked(packet& p);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<entry> items_;
  std::size_t bytes_ = 0;  // of the packets held in the budget
  bool stopped_ = false;
  bool closed_ = false;
  std::function<void(const packet&)> write_;
  bool writing_ = false;  // a write runs: the writer's or a producer's
  bool wanted_ = false;   // the writer waits for a producer's write to end
  std::condition_variable written_;
};

}  // namespace ovmera::comm::apn
