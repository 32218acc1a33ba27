/*
 * Hands each publication, as one reference-counted copy, to the queues subscribed to its topic.
 * Delivery, subscribing and unsubscribing run under one broker lock, which guards the topic and
 * account maps; readers take from their queue without it, so byte counts can fall during a
 * delivery. Three counts bound what is held: a queue's own, its account's, and the broker's, which
 * a message's deleter lowers. Publish drops subscribers to make room under the last two before it
 * offers the message to a queue.
 */
#include "ovmera/internal/pubsub/pubsub.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ovmera::pubsub {

namespace {

// What a message costs a queue: its topic and its body.
std::size_t cost(const Message& m) {
  return m.Topic.size() + m.Body.size();
}

// Past this much held at once, the memory is handed back once nothing is held any more.
constexpr std::size_t kGiveBackAfter = 4 << 20;

void giveBackMemory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace

bool Queue::TryPut(SharedMessage m) {
  const std::size_t size = cost(*m);
  std::lock_guard lock(mx_);
  // The bytes are checked before the message is moved, and the bound may be reached exactly: with
  // 93 of 100 bytes held, 7 more fit and 8 do not.
  if (bytes_ + size > maxBytes_ || !items_.TryPut(std::move(m))) return false;
  bytes_ += size;
  account_->bytes += size;
  return true;
}

platform::Result<std::optional<SharedMessage>> Queue::Take(const platform::Context& ctx) {
  auto m = PLATFORM_TRY(items_.Take(ctx));
  if (m) {
    const std::size_t size = cost(**m);
    // Locked after the take, which may wait while TryPut needs the lock. TryPut adds the bytes
    // before it unlocks, so this subtraction cannot come ahead of that addition.
    std::lock_guard lock(mx_);
    bytes_ -= size;
    account_->bytes -= size;
  }
  return m;
}

std::vector<SharedMessage> Queue::Drain() {
  Close();
  std::vector<SharedMessage> held;
  // A closed queue hands out what it holds without waiting.
  const platform::Context now = platform::Context::Background();
  for (auto m = Take(now); m && *m; m = Take(now)) held.push_back(std::move(**m));
  return held;
}

Queue::~Queue() {
  // Other queues may share the account's count, so what was never taken leaves it here.
  account_->bytes -= bytes_;
}

std::size_t Queue::Bytes() const {
  std::lock_guard lock(mx_);
  return bytes_;
}

Broker::Broker() : Broker(Limits{}) {}
Broker::Broker(Limits limits) : limits_(limits) {}

SharedMessage Broker::newMessage(std::string_view topic, std::string body) {
  auto* m = new Message{std::string(topic), std::move(body)};
  const std::size_t size = cost(*m);
  const std::size_t now = held_->bytes += size;
  std::size_t peak = held_->peak.load();
  while (now > peak && !held_->peak.compare_exchange_weak(peak, now)) {
  }
  // The deleter shares the counts, so a message may outlive the broker.
  return SharedMessage(m, [held = held_, size](const Message* gone) {
    delete gone;
    // The exchange lets one thread win when several reach zero. A 5 MiB peak is reset to 0 and the
    // memory handed back; a 1 MiB peak stays recorded.
    if ((held->bytes -= size) == 0 && held->peak.load() >= kGiveBackAfter && held->peak.exchange(0) != 0) {
      giveBackMemory();
    }
  });
}

void Broker::Publish(std::string_view topic, std::string body) {
  // Let go of after the lock. While it is held, nothing here lets go of the last publication held, so the
  // memory is never handed back under the lock.
  const SharedMessage m = newMessage(topic, std::move(body));
  const std::size_t size = cost(*m);
  std::lock_guard lock(mx);
  const auto it = topics.find(m->Topic);
  if (it == topics.end()) return;
  // The queues in the map may change below, as subscribers that fell behind are dropped.
  const std::vector<std::pair<std::int64_t, std::shared_ptr<Queue>>> subscribers(it->second.begin(),
                                                                                 it->second.end());
  // The new message is counted already. With a bound of 100 and three 31-byte messages in two idle
  // queues, the fourth makes 124; dropping one queue frees nothing, as the other shares the
  // copies, and dropping both leaves 31.
  while (held_->bytes.load() > limits_.heldBytes && dropFurthestBehindLocked(nullptr)) {
  }
  for (const auto& [number, queue] : subscribers) {
    if (queue->overflowed) continue;
    const accountBytes& of = *queue->Account();
    // Ends when the message fits, when this subscriber was itself dropped, or when no queue of the
    // account holds bytes.
    while (of.bytes.load() + size > limits_.accountBytes && !queue->overflowed &&
           dropFurthestBehindLocked(&of)) {
    }
    if (queue->overflowed) continue;
    if (of.bytes.load() + size > limits_.accountBytes || !queue->TryPut(m)) {
      dropLocked(m->Topic, number);
    }
  }
}

std::pair<std::shared_ptr<Queue>, std::function<void()>> Broker::Subscribe(std::string topic,
                                                                           std::string accountName) {
  std::shared_ptr<Queue> queue;
  std::int64_t number = 0;
  {
    std::lock_guard lock(mx);
    auto& a = accounts[accountName];
    if (!a.bytes) a.bytes = std::make_shared<accountBytes>(accountName);
    ++a.queues;
    queue = std::make_shared<Queue>(kQueueSize, limits_.queueBytes, a.bytes);
    number = ++lastConsumer;
    topics[topic].emplace(number, queue);
  }
  // Copies of the returned function share this flag. The function keeps a plain pointer to the
  // broker, so it must not be called once the broker is gone.
  auto once = std::make_shared<std::once_flag>();
  auto unsubscribe = [this, topic = std::move(topic), number, once] {
    std::call_once(*once, [&] { this->unsubscribe(topic, number); });
  };
  return {std::move(queue), std::move(unsubscribe)};
}

void Broker::unsubscribe(const std::string& topic, std::int64_t number) {
  std::lock_guard lock(mx);
  const auto it = topics.find(topic);
  if (it == topics.end()) return;  // already dropped
  const auto sub = it->second.find(number);
  if (sub == it->second.end()) return;
  sub->second->Close();
  releaseAccountLocked(*sub->second->Account());
  it->second.erase(sub);
  if (it->second.empty()) topics.erase(it);
}

bool Broker::dropFurthestBehindLocked(const accountBytes* of) {
  const std::string* topic = nullptr;
  std::int64_t number = 0;
  std::size_t most = 0;
  for (const auto& [name, subscribers] : topics) {
    for (const auto& [n, queue] : subscribers) {
      if (of != nullptr && queue->Account().get() != of) continue;
      // An empty queue is never chosen, so the callers' loops end.
      if (const std::size_t bytes = queue->Bytes(); bytes > most) {
        most = bytes;
        topic = &name;
        number = n;
      }
    }
  }
  if (topic == nullptr) return false;
  // Copied, as dropLocked may erase the entry that owns the name.
  dropLocked(std::string(*topic), number);
  return true;
}

void Broker::dropLocked(const std::string& topic, std::int64_t number) {
  const auto it = topics.find(topic);
  if (it == topics.end()) return;
  const auto sub = it->second.find(number);
  if (sub == it->second.end()) return;
  const std::shared_ptr<Queue> queue = sub->second;
  // Set before the queue closes, so a reader that finds it closed by a drop finds the mark too.
  queue->overflowed = true;
  (void)queue->Drain();
  releaseAccountLocked(*queue->Account());
  it->second.erase(sub);
  if (it->second.empty()) topics.erase(it);
}

void Broker::releaseAccountLocked(const accountBytes& of) {
  const auto it = accounts.find(of.name);
  if (it != accounts.end() && --it->second.queues == 0) accounts.erase(it);
}

}  // namespace ovmera::pubsub
