// The error kinds of the directory connector. Every layer wraps them with context ("AD: search users failed:
// %w"); callers test for them with platform::Is through any number of wrappings, never by text. The base kinds
// are shared with the replication and storage code; each directory kind also passes the test of its base.
#pragma once

#include "platform/error.h"

namespace quorvane::ds::model {

extern const platform::Error ErrNotFound;        // "not found"
extern const platform::Error ErrAlreadyExists;   // "already exists"
extern const platform::Error ErrUnexpected;      // "unexpected"
extern const platform::Error ErrExpected;        // "expected"
extern const platform::Error ErrNotInitialized;  // "not initialized"
extern const platform::Error ErrUnknown;         // "unknown"
extern const platform::Error ErrFatal;           // "fatal"
extern const platform::Error ErrExceeds;         // "exceeds"

extern const platform::Error ErrDSRegistrationNotFound;    // "directory service registration not found"
extern const platform::Error ErrDomainObjectsNotFound;     // "domain objects not found"
extern const platform::Error ErrUserNotFound;              // "user not found"
extern const platform::Error ErrUsersNotFound;             // "users not found"
extern const platform::Error ErrUnexpectedUsernameFormat;  // "unexpected username format"
extern const platform::Error ErrGroupNotFound;             // "group not found"
extern const platform::Error ErrGroupsNotFound;            // "groups not found"
extern const platform::Error ErrDomainNotFound;            // "domain not found"
extern const platform::Error ErrDomainAlreadyExists;       // "domain already exists"

}  // namespace quorvane::ds::model
