// A server request of the message model over libevhtp's request, read in place on the loop thread: what the
// request context is given to describe and measure.
#pragma once

#include <string>

#include "http/include/http/message.h"

struct evhtp_request;

namespace http_test {

// The body is loaded when the handler runs after the whole request was read.
std::unique_ptr<Http::Request> WrapRequest(evhtp_request* request, bool loaded);

}  // namespace http_test
