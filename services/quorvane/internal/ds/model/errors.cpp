#include "quorvane/internal/ds/model/errors.h"

#include "platform/format.h"

namespace quorvane::ds::model {

using platform::Error;
using platform::Errorf;

const Error ErrNotFound = Error::New("not found");
const Error ErrAlreadyExists = Error::New("already exists");
const Error ErrUnexpected = Error::New("unexpected");
const Error ErrExpected = Error::New("expected");
const Error ErrNotInitialized = Error::New("not initialized");
const Error ErrUnknown = Error::New("unknown");
const Error ErrFatal = Error::New("fatal");
const Error ErrExceeds = Error::New("exceeds");

const Error ErrDSRegistrationNotFound = Errorf("directory service registration %w", ErrNotFound);
const Error ErrDomainObjectsNotFound = Errorf("domain objects %w", ErrNotFound);
const Error ErrUserNotFound = Errorf("user %w", ErrNotFound);
const Error ErrUsersNotFound = Errorf("users %w", ErrNotFound);
const Error ErrUnexpectedUsernameFormat = Errorf("%w username format", ErrUnexpected);
const Error ErrGroupNotFound = Errorf("group %w", ErrNotFound);
const Error ErrGroupsNotFound = Errorf("groups %w", ErrNotFound);
const Error ErrDomainNotFound = Errorf("domain %w", ErrNotFound);
const Error ErrDomainAlreadyExists = Errorf("domain %w", ErrAlreadyExists);

}  // namespace quorvane::ds::model
