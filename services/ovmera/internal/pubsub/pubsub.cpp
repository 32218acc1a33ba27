#include "ovmera/internal/pubsub/pubsub.h"

namespace ovmera::pubsub {

void Broker::Publish(std::string_view topic, std::string_view body) {
  std::lock_guard lock(mx);
  const auto it = topics.find(std::string(topic));
  if (it == topics.end()) return;
  auto& subscribers = it->second;
  for (auto sub = subscribers.begin(); sub != subscribers.end();) {
    if (sub->second->TryPut(Message{std::string(topic), std::string(body)})) {
      ++sub;
      continue;
    }
    sub->second->overflowed = true;
    sub->second->Close();
    sub = subscribers.erase(sub);
  }
  if (subscribers.empty()) topics.erase(it);
}

std::pair<std::shared_ptr<Queue>, std::function<void()>> Broker::Subscribe(std::string topic) {
  auto queue = std::make_shared<Queue>(kQueueSize);
  std::int64_t number = 0;
  {
    std::lock_guard lock(mx);
    number = ++lastConsumer;
    topics[topic].emplace(number, queue);
  }
  auto once = std::make_shared<std::once_flag>();
  auto unsubscribe = [this, topic = std::move(topic), number, once] {
    std::call_once(*once, [&] { this->unsubscribe(topic, number); });
  };
  return {std::move(queue), std::move(unsubscribe)};
}

void Broker::unsubscribe(const std::string& topic, std::int64_t number) {
  std::lock_guard lock(mx);
  const auto it = topics.find(topic);
  if (it == topics.end()) return;  // already dropped as full
  const auto sub = it->second.find(number);
  if (sub == it->second.end()) return;
  sub->second->Close();
  it->second.erase(sub);
  if (it->second.empty()) topics.erase(it);
}

}  // namespace ovmera::pubsub
