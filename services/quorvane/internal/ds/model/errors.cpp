/*
 * Builds the connector's error kinds in two layers, plain base kinds first and then directory
 * kinds derived from them. The order matters: objects in one file are initialised from top to
 * bottom, and Derive reads its base.
 */
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::model {

using platform::Error;

const Error ErrNotFound = Error::New("not found");
const Error ErrAlreadyExists = Error::New("already exists");
const Error ErrUnexpected = Error::New("unexpected");
const Error ErrExpected = Error::New("expected");
const Error ErrNotInitialized = Error::New("not initialized");
const Error ErrUnknown = Error::New("unknown");
const Error ErrFatal = Error::New("fatal");
const Error ErrExceeds = Error::New("exceeds");

// Derive puts its prefix before the base's text and keeps the link to the base, so platform::Is
// matches either kind.
const Error ErrDSRegistrationNotFound = Error::Derive("directory service registration ", ErrNotFound);
const Error ErrDomainObjectsNotFound = Error::Derive("domain objects ", ErrNotFound);
const Error ErrUserNotFound = Error::Derive("user ", ErrNotFound);
const Error ErrUsersNotFound = Error::Derive("users ", ErrNotFound);
// The base's word comes first here, so the prefix is empty and the rest follows as a suffix.
const Error ErrUnexpectedUsernameFormat = Error::Derive("", ErrUnexpected, " username format");
const Error ErrGroupNotFound = Error::Derive("group ", ErrNotFound);
const Error ErrGroupsNotFound = Error::Derive("groups ", ErrNotFound);
const Error ErrDomainNotFound = Error::Derive("domain ", ErrNotFound);
const Error ErrDomainAlreadyExists = Error::Derive("domain ", ErrAlreadyExists);

}  // namespace quorvane::ds::model
