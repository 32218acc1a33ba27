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
// Publishing never waits: a subscriber whose queue is full when a message arrives is unsubscribed and its
// queue closed and marked overflowed; the other subscribers get the message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// A subscriber's queue; overflowed is set when the broker dropped the subscriber for a full queue.
struct Queue : platform::BoundedQueue<Message> {
  using BoundedQueue::BoundedQueue;
  std::atomic<bool> overflowed{false};
};

class Broker {
 public:
  // The messages a subscriber's queue holds.
  static constexpr std::size_t kQueueSize = 10000;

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
};

}  // namespace ovmera::pubsub
