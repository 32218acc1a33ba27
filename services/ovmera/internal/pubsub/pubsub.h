// The publish/subscribe broker of the local API: callers publish bodies to named topics, subscribers get
// every body published to their topic after they subscribed, in publication order. Nothing is stored: a
// message to a topic without subscribers is lost.
//
//   pubsub::Broker broker;
//   auto [queue, unsubscribe] = broker.Subscribe("alerts", "alice");
//   broker.Publish("alerts", "disk full");
//   std::optional<pubsub::SharedMessage> m = PLATFORM_TRY(queue->Take(ctx));  // (*m)->Body: "disk full"
//   unsubscribe();
//
// A publication is one copy, shared by every queue that holds it. Publishing never waits: a subscriber that
// cannot take a message (its queue holds the most messages or bytes it may, or its account's queues do) is
// dropped, its queue closed, emptied and marked overflowed; when its account or all subscribers together
// hold too many bytes, the subscribers furthest behind (of that account, or of all) are dropped first. The
// other subscribers get the message. Once the bodies held have all been let go of after a large amount,
// the freed memory is handed back to the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/concurrency/queue.h"

namespace ovmera::pubsub {

struct Message {
  std::string Topic;
  std::string Body;  // passed on unchanged
};

// One publication as every queue that holds it shares it.
using SharedMessage = std::shared_ptr<const Message>;

// The bytes the queues of one account hold, each queue's share counted.
struct accountBytes {
  explicit accountBytes(std::string n) : name(std::move(n)) {}
  const std::string name;
  std::atomic<std::size_t> bytes{0};
};

// A subscriber's queue of at most a number of messages and of bytes (topic and body); overflowed is set
// when the broker dropped the subscriber.
class Queue {
 public:
  Queue(std::size_t messages, std::size_t bytes, std::shared_ptr<accountBytes> account)
      : items_(messages), maxBytes_(bytes), account_(std::move(account)) {}
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Adds the message when the queue's bounds leave room for it now; false when it is full or closed.
  bool TryPut(SharedMessage m);
  // The next message, or nothing once the queue is closed and empty; the context's error when it ends first.
  platform::Result<std::optional<SharedMessage>> Take(const platform::Context& ctx);
  void Close() { items_.Close(); }
  // Closes the queue and hands over what it holds (its bytes leave its account's count).
  std::vector<SharedMessage> Drain();
  // The bytes it holds now.
  std::size_t Bytes() const;
  const std::shared_ptr<accountBytes>& Account() const { return account_; }

  std::atomic<bool> overflowed{false};

 private:
  platform::BoundedQueue<SharedMessage> items_;
  const std::size_t maxBytes_;
  const std::shared_ptr<accountBytes> account_;
  mutable std::mutex mx_;
  std::size_t bytes_ = 0;
};

class Broker {
 public:
  // The messages a subscriber's queue holds, and its bytes.
  static constexpr std::size_t kQueueSize = 10000;
  static constexpr std::size_t kQueueBytes = 16 << 20;
  // The bytes the queues of one account hold together (a message held by two of them counts twice).
  static constexpr std::size_t kAccountBytes = 64 << 20;
  // The bytes of all publications held, each once.
  static constexpr std::size_t kHeldBytes = 256 << 20;

  struct Limits {
    std::size_t queueBytes = kQueueBytes;
    std::size_t accountBytes = kAccountBytes;
    std::size_t heldBytes = kHeldBytes;
  };

  Broker();
  explicit Broker(Limits limits);

  // Hands the message to every current subscriber of topic; returns once each queue has taken it.
  void Publish(std::string_view topic, std::string body);
  // A new subscriber of topic for account (whose queues share one bound): its queue, and the function that
  // ends the subscription and closes the queue (later calls do nothing); what the queue still holds can be
  // taken, or let go of with Drain.
  std::pair<std::shared_ptr<Queue>, std::function<void()>> Subscribe(std::string topic,
                                                                     std::string account = {});
  // The bytes of the publications held now, each once.
  std::size_t HeldBytes() const { return held_->bytes.load(); }

 private:
  struct held {
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> peak{0};  // since the memory was last handed back
  };
  struct account {
    std::shared_ptr<accountBytes> bytes;
    int queues = 0;
  };

  SharedMessage newMessage(std::string_view topic, std::string body);
  void unsubscribe(const std::string& topic, std::int64_t number);
  // Drops the subscriber that holds the most bytes among those whose account is of (any when null); false
  // when none holds any. Called with mx held, as is dropLocked, which lets go of what the queue held at once.
  bool dropFurthestBehindLocked(const accountBytes* of);
  void dropLocked(const std::string& topic, std::int64_t number);
  void releaseAccountLocked(const accountBytes& of);

  std::mutex mx;
  // A topic's entry lives while it has subscribers, so free topic names cannot grow the map.
  std::unordered_map<std::string, std::map<std::int64_t, std::shared_ptr<Queue>>> topics;
  std::unordered_map<std::string, account> accounts;
  std::int64_t lastConsumer = 0;
  const Limits limits_;
  const std::shared_ptr<held> held_ = std::make_shared<held>();
};

}  // namespace ovmera::pubsub
