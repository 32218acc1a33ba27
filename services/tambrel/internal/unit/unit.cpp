#include "tambrel/internal/unit/unit.h"

#include "tambrel/internal/oops/errors.h"

namespace tambrel::unit {

using platform::Error;

const Error ErrAgentClientEmpty = Error::Derive("ovmera client ", oops::ErrEmpty);
const Error ErrAccountServerUnavailable = Error::Derive("accsrv is ", oops::ErrUnavailable);

}  // namespace tambrel::unit
