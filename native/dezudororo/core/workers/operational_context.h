// The calling thread's operational context, kept in a thread-local slot allocated when the process starts.
#pragma once

namespace Core {

class OperationalContext;

class OperationalContextAccessor {
 public:
  virtual ~OperationalContextAccessor() = default;
  // The calling thread's context; null when it has none.
  virtual OperationalContext* GetContext() = 0;
};

class OperationalContextAccessorImpl : public OperationalContextAccessor {
 public:
  OperationalContext* GetContext() override;
};

// The process-wide accessor.
OperationalContextAccessor& GetOperationalContextAccessor();
// Makes the context the calling thread's (null: none); the slot does not own it.
void SetOperationalContext(OperationalContext* context);
// The process-wide thread-local slot that holds each thread's context.
unsigned long GetOperationalContextSlotIndex();

}  // namespace Core
