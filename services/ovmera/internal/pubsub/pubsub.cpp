#include "ovmera/internal/pubsub/pubsub.h"

namespace ovmera::pubsub {

bool Queue::TryPut(Message m) {
  const std::size_t size = m.Body.size();
  std::lock_guard lock(mx_);
  if (bytes_ + size > maxBytes_ || !items_.TryPut(std::move(m))) return false;
  bytes_ += size;
  return true;
}

void Queue::Overflow() {
  overflowed = true;
  Close();
  // A closed queue hands out what it holds without waiting.
  const platform::Context now = platform::Context::Background();
  for (auto m = Take(now); m && *m; m = Take(now)) {
  }
}

platform::Result<std::optional<Message>> Queue::Take(const platform::Context& ctx) {
  auto m = PLATFORM_TRY(items_.Take(ctx));
  if (m) {
    std::lock_guard lock(mx_);
    bytes_ -= m->Body.size();
  }
  return m;
}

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
    sub->second->Overflow();
    sub = subscribers.erase(sub);
  }
  if (subscribers.empty()) topics.erase(it);
}

std::pair<std::shared_ptr<Queue>, std::function<void()>> Broker::Subscribe(std::string topic) {
  auto queue = std::make_shared<Queue>(kQueueSize, queueBytes_);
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
