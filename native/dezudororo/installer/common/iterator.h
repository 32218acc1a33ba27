// The engine's iteration interface: the walk is "while IsValid, read Value, then Next". Iterators are owned
// by whoever asked for them.
#pragma once

#include "common/noncopyable.h"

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

}  // namespace DezudororoInstaller
