// The handler type of the version-3 web server, without the HTTP library's headers.
#pragma once

#include <any>
#include <functional>
#include <utility>

#include "platform/error.h"

namespace platform::http {

class RequestContext;  // request_context.h

// A handler: a result (any value, possibly none) and an error. How the server turns them into a
// response, when the handler has not written one itself, is the server's.
using HandlerFunc = std::function<std::pair<std::any, Error>(RequestContext& c)>;

}  // namespace platform::http
