#include "keshlin/internal/logic/errors.h"

namespace keshlin::logic {

platform::Error NewBadRequestError(std::string message) {
  return platform::Error::Make<BadRequestError>(std::move(message));
}
platform::Error NewNotFoundError(std::string message) {
  return platform::Error::Make<NotFoundError>(std::move(message));
}
platform::Error NewConflictError(std::string message) {
  return platform::Error::Make<ConflictError>(std::move(message));
}
platform::Error NewAccessCheckError(std::string message) {
  return platform::Error::Make<AccessCheckError>(std::move(message));
}

}  // namespace keshlin::logic
