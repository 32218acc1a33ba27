// The engine's iteration interface: the walk is "while IsValid, read Value, then Next". Iterators are owned
// by whoever asked for them. FilteredIterator passes on what a filter accepts of another iterator;
// StlIterator walks a list that someone else owns.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {

template <typename Item>
class Iterator : Common::NonCopyable {
 public:
  virtual ~Iterator() = default;
  virtual void Next() = 0;
  // The current item; raises when the walk has ended.
  virtual Item Value() const = 0;
  virtual bool IsValid() const = 0;
};

// The items of inner that filter accepts; already on the first one. Raises 0x00624E20 for a null inner
// iterator or filter. Errors of the filter pass to the caller of the constructor and of Next.
template <typename Item>
class FilteredIterator final : public Iterator<Item> {
 public:
  FilteredIterator(std::shared_ptr<Iterator<Item>> inner, std::shared_ptr<Filter<Item>> filter)
      : inner_(std::move(inner)), filter_(std::move(filter)) {
    if (inner_ == nullptr || filter_ == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
    Skip();
  }

  void Next() override {
    inner_->Next();
    Skip();
  }
  Item Value() const override { return inner_->Value(); }
  bool IsValid() const override { return inner_->IsValid(); }

 private:
  void Skip() {
    while (inner_->IsValid() && !filter_->Accept(inner_->Value())) inner_->Next();
  }

  std::shared_ptr<Iterator<Item>> inner_;
  std::shared_ptr<Filter<Item>> filter_;
};

// The elements of a list that must outlive the iterator and stay unchanged while it is used. Value raises
// 0x00624E20 past the end.
template <typename Item>
class StlIterator final : public Iterator<Item> {
 public:
  using Position = typename std::vector<Item>::const_iterator;
  StlIterator(Position begin, Position end) : current_(begin), end_(end) {}

  void Next() override {
    if (current_ != end_) ++current_;
  }
  Item Value() const override {
    if (current_ == end_) throw MakeInternalError(COMMON_ERROR_SITE);
    return *current_;
  }
  bool IsValid() const override { return current_ != end_; }

 private:
  Position current_;
  Position end_;
};

}  // namespace DezudororoInstaller
