#include "platform/telemetry/attribute.h"

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/record.h"

namespace platform::telemetry {
namespace {

std::size_t Combine(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::size_t HashValue(const Value& v) {
  std::size_t h = std::hash<std::size_t>{}(v.index());
  return std::visit(
      [h](const auto& x) -> std::size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return h;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return Combine(h, std::hash<T>{}(x));
        } else {
          std::size_t out = h;
          for (const auto& e : x) out = Combine(out, std::hash<std::decay_t<decltype(e)>>{}(e));
          return out;
        }
      },
      v);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Key& key) { return os << key.view(); }

std::string ValueString(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          nlohmann::json list = nlohmann::json::array();
          for (const auto& e : x) list.push_back(static_cast<typename T::value_type>(e));
          return DumpJson(list);
        }
      },
      v);
}

AttributeSet::AttributeSet(std::vector<KeyValue> items) {
  std::erase_if(items, [](const KeyValue& kv) { return !kv.Valid(); });
  if (items.empty()) return;
  // A stable sort keeps equal keys in their given order, so the last of them is the one to keep. A set of a
  // request's few attributes is sorted through a list of positions on the stack, then each entry moved once
  // to its place (stable_sort would take a buffer of its own, and moving entries along an insertion sort
  // costs more than comparing their keys).
  const auto byKey = [](const KeyValue& a, const KeyValue& b) { return a.key < b.key; };
  constexpr std::size_t kSmall = 32;
  if (items.size() <= kSmall) {
    const std::size_t n = items.size();
    std::array<std::uint8_t, kSmall> order{};
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t hole = i;
      for (; hole > 0 && byKey(items[i], items[order[hole - 1]]); --hole) order[hole] = order[hole - 1];
      order[hole] = static_cast<std::uint8_t>(i);
    }
    // Position k takes the entry at order[k]: each cycle of the permutation is followed once.
    std::array<bool, kSmall> placed{};
    for (std::size_t start = 0; start < n; ++start) {
      if (placed[start] || order[start] == start) continue;
      KeyValue first = std::move(items[start]);
      std::size_t at = start;
      while (order[at] != start) {
        items[at] = std::move(items[order[at]]);
        placed[at] = true;
        at = order[at];
      }
      items[at] = std::move(first);
      placed[at] = true;
    }
  } else {
    std::stable_sort(items.begin(), items.end(), byKey);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kept > 0 && items[kept - 1].key == items[i].key) {
      items[kept - 1] = std::move(items[i]);
    } else if (kept != i) {
      items[kept++] = std::move(items[i]);
    } else {
      ++kept;
    }
  }
  items.resize(kept);
  auto entries = std::make_shared<Entries>();
  entries->items = std::move(items);
  entries_ = std::move(entries);
}

std::span<const KeyValue> AttributeSet::Items() const {
  if (!entries_) return {};
  return entries_->items;
}

std::size_t AttributeSet::Hash() const {
  if (!entries_) return 0;
  if (const std::size_t known = entries_->hash.load(std::memory_order_relaxed)) return known;
  const auto& items = entries_->items;
  std::size_t h = items.size();
  for (const auto& kv : items) h = Combine(Combine(h, std::hash<std::string_view>{}(kv.key)), HashValue(kv.value));
  // 0 stands for "not yet": a set whose hash is 0 is kept as 1, the same for every equal set.
  if (h == 0) h = 1;
  entries_->hash.store(h, std::memory_order_relaxed);
  return h;
}

const Value* AttributeSet::Find(std::string_view key) const {
  auto items = Items();
  auto it = std::lower_bound(items.begin(), items.end(), key,
                             [](const KeyValue& kv, std::string_view k) { return kv.key < k; });
  if (it == items.end() || it->key != key) return nullptr;
  return &it->value;
}

AttributeSet AttributeSet::Merge(const AttributeSet& other) const {
  if (other.Empty()) return *this;
  if (Empty()) return other;
  std::vector<KeyValue> all(Items().begin(), Items().end());
  all.insert(all.end(), other.Items().begin(), other.Items().end());
  return AttributeSet(std::move(all));
}

bool AttributeSet::operator==(const AttributeSet& other) const {
  if (entries_ == other.entries_) return true;
  // Hashes are compared only where both are known already: computing one costs more than the comparison.
  if (entries_ && other.entries_) {
    const std::size_t a = entries_->hash.load(std::memory_order_relaxed);
    const std::size_t b = other.entries_->hash.load(std::memory_order_relaxed);
    if (a != 0 && b != 0 && a != b) return false;
  }
  auto a = Items();
  auto b = other.Items();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool AttributeSet::operator<(const AttributeSet& other) const {
  auto a = Items();
  auto b = other.Items();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace platform::telemetry
