#include "platform/concurrency/queue.h"

namespace platform {

const Error ErrQueueClosed = Error::New("queue closed");

}  // namespace platform
