// The web framework's request context: what a handler of the version-3 web server sees of one
// call (query keys, the incoming request, the response writer), over the HTTP library's server
// types. It lives for one call of a handler and is used on that call's thread only.
#pragma once

#include <httplib.h>

#include <string>

#include "platform/http/handler.h"

namespace platform::http {

class RequestContext {
 public:
  RequestContext(const httplib::Request& request, httplib::Response& writer)
      : request_(request), writer_(writer) {}

  // The first value of query key `key`, or the empty text.
  std::string Query(const std::string& key) const {
    return request_.has_param(key.c_str()) ? request_.get_param_value(key.c_str()) : "";
  }
  const httplib::Request& Request() const { return request_; }
  httplib::Response& Writer() { return writer_; }

 private:
  const httplib::Request& request_;
  httplib::Response& writer_;
};

}  // namespace platform::http
