// The publish/subscribe broker of the local API: callers publish bodies to named topics, subscribers get
// every body published to their topic after they subscribed, in publication order. Nothing is stored: a
// message to a topic without subscribers is lost.
//
//   pubsub::Broker broker;
//   auto [queue, unsubscribe] = broker.Subscribe("alerts");
//   broker.Publish("alerts", "disk full");
//   std::optional<pubsub::Message> m = PLATFORM_TRY(queue->Take(ctx));   // nothing: the queue was closed
//   unsubscribe();
//
// Publishing never waits: a subscriber whose queue is full when a message arrives (it holds the most
// messages, or the most bytes of bodies, it may) is unsubscribed, its queue closed, emptied and marked
// overflowed; the other subscribers get the message.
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

#include "platform/concurrency/queue.h"

namespace ovmera::pubsub {

struct Message {
  std::string Topic;
  std::string Body;  // passed on unchanged
};

// A subscriber's queue of at most a number of messages and of body bytes; overflowed is set when the
// broker dropped the subscriber for a full queue.
class Queue {
 public:
  Queue(std::size_t messages, std::size_t bytes) : items_(messages), maxBytes_(bytes) {}

  // Adds the message when both bounds leave room for it now; false when the queue is full or closed.
  bool TryPut(Message m);
  // The next message, or nothing once the queue is closed and empty; the context's error when it ends first.
  platform::Result<std::optional<Message>> Take(const platform::Context& ctx);
  void Close() { items_.Close(); }
  // Marks the queue overflowed, closes it and lets go of what it holds: a dropped subscriber is sent
  // nothing more.
  void Overflow();

  std::atomic<bool> overflowed{false};

 private:
  platform::BoundedQueue<Message> items_;
  const std::size_t maxBytes_;
  std::mutex mx_;
  std::size_t bytes_ = 0;  // of the bodies queued
};

class Broker {
 public:
  // The messages a subscriber's queue holds, and the bytes of their bodies.
  static constexpr std::size_t kQueueSize = 10000;
  static constexpr std::size_t kQueueBytes = 16 << 20;

  explicit Broker(std::size_t queueBytes = kQueueBytes) : queueBytes_(queueBytes) {}

  // Hands the message to every current subscriber of topic; returns once each queue has taken it.
  void Publish(std::string_view topic, std::string_view body);
  // A new subscriber of topic: its queue, and the function that ends the subscription and closes the queue
  // (later calls do nothing).
  std::pair<std::shared_ptr<Queue>, std::function<void()>> Subscribe(std::string topic);

 private:
  void unsubscribe(const std::string& topic, std::int64_t number);

  std::mutex mx;
  // A topic's entry lives while it has subscribers, so free topic names cannot grow the map.
  std::unordered_map<std::string, std::map<std::int64_t, std::shared_ptr<Queue>>> topics;
  std::int64_t lastConsumer = 0;
  const std::size_t queueBytes_;
};

}  // namespace ovmera::pubsub
