#include "tambrel/internal/oops/errors.h"

namespace tambrel::oops {

using PError = platform::Error;

const PError ErrNotInitialized = PError::New("not initialized");
const PError ErrUnavailable = PError::New("unavailable");
const PError ErrUnsupported = PError::New("unsupported");
const PError ErrUnexpected = PError::New("unexpected");
const PError ErrNotExists = PError::New("not exists");
const PError ErrAlreadyExists = PError::New("already exists");
const PError ErrAlreadyUsed = PError::New("already used");
const PError ErrExpired = PError::New("expired");
const PError ErrDoNotMatch = PError::New("do not match");
const PError ErrEmpty = PError::New("empty");
const PError ErrTimeout = PError::New("timeout");
const PError ErrInvalidCredentials = PError::New("invalid credentials");

}  // namespace tambrel::oops
