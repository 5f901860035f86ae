#include "baidupan/utils/httpclient/client.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace baidupan::httpclient {
namespace {

struct Url {
  bool https = false;
  std::string host;    // without brackets for an IPv6 literal
  int port = 0;
  std::string target;  // path and query text, as sent in the request line
};

// The URL up to its query text or fragment: how a failure names a request.
std::string Address(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

platform::Error BuildError(std::string_view method, std::string_view url, std::string_view why) {
  return platform::Error::New(fmt::format("{} {}: {}", method, Address(url), why));
}

bool IsMethod(std::string_view method) { return IsHeaderName(method); }  // both are HTTP tokens

// Bytes that must never reach the request line or a header line.
bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

platform::Result<Url> ParseUrl(std::string_view raw) {
  Url url;
  const size_t sep = raw.find("://");
  if (sep == std::string_view::npos) return platform::Error::New("missing protocol scheme");
  std::string scheme(raw.substr(0, sep));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return platform::Error::New(fmt::format("unsupported protocol scheme \"{}\"", scheme));
  }
  url.https = scheme == "https";
  std::string_view rest = raw.substr(sep + 3);
  if (HasControl(rest) || rest.find(' ') != std::string_view::npos) {
    return platform::Error::New("invalid character in URL");
  }
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return platform::Error::New("user information in URL is not supported");
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return platform::Error::New("invalid IPv6 host");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return platform::Error::New("invalid host");
    if (!after.empty()) port_text = after.substr(1);
  } else {
    const size_t colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty()) return platform::Error::New("missing host");
  url.port = url.https ? 443 : 80;
  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9' || port > 65535) return platform::Error::New("invalid port");
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return platform::Error::New("invalid port");
    url.port = port;
  }
  rest = rest.substr(0, rest.find('#'));
  url.target = std::string(rest);
  if (url.target.empty() || url.target.front() == '?') url.target = "/" + url.target;
  return url;
}

std::unique_ptr<httplib::ClientImpl> MakeClient(const Url& url, const Limits& limits) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.https) {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  client->set_follow_location(true);
  const auto seconds = [](std::chrono::milliseconds d) {
    return std::make_pair(static_cast<time_t>(d.count() / 1000),
                          static_cast<time_t>((d.count() % 1000) * 1000));
  };
  const auto [cs, cus] = seconds(limits.connect);
  const auto [ios, ious] = seconds(limits.io);
  client->set_connection_timeout(cs, cus);
  client->set_read_timeout(ios, ious);
  client->set_write_timeout(ios, ious);
  return client;
}

// Puts a header in place of every earlier one of the same name (names compare ignoring case).
void SetHeader(httplib::Headers& headers, const std::string& name, const std::string& value) {
  headers.erase(name);
  headers.emplace(name, value);
}

HeaderMap CanonicalHeaders(const httplib::Headers& received) {
  HeaderMap out;
  for (const auto& [name, value] : received) out[CanonicalHeaderKey(name)].push_back(value);
  return out;
}

}  // namespace

SendResult SendRequest(std::string_view method, std::string_view url, std::string_view body,
                       const std::map<std::string, std::string>& headers, const Limits& limits) {
  SendResult result;
  const std::string verb = method.empty() ? "GET" : std::string(method);
  if (!IsMethod(verb)) {
    result.err = BuildError(verb, url, fmt::format("invalid method \"{}\"", verb));
    return result;
  }
  auto parsed = ParseUrl(url);
  if (!parsed.ok()) {
    result.err = BuildError(verb, url, parsed.err.text());
    return result;
  }

  httplib::Request req;
  req.method = verb;
  req.path = parsed.value.target;
  if (verb == "POST") {
    req.body = std::string(body);
    SetHeader(req.headers, "Content-Type", "application/x-www-form-urlencoded");
  } else if (verb == "PUT") {
    req.body = std::string(body);
  }
  for (const auto& [key, value] : headers) {
    const std::string name = key == "host" ? "Host" : CanonicalHeaderKey(key);
    if (!IsHeaderName(name) || HasControl(value)) {
      result.err = BuildError(verb, url, fmt::format("invalid header \"{}\"", name));
      return result;
    }
    SetHeader(req.headers, name, value);
  }
  if (!req.body.empty() && !req.has_header("Content-Type")) {
    // The library labels a plain body "text/plain"; handing the body over through a provider
    // sends it exactly as given, without a content type.
    req.content_length_ = req.body.size();
    req.content_provider_ = [payload = std::move(req.body)](size_t offset, size_t length,
                                                             httplib::DataSink& sink) {
      return sink.write(payload.data() + offset, std::min(length, payload.size() - offset));
    };
    req.body.clear();
  }

  auto client = MakeClient(parsed.value, limits);
  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  const bool sent = client->send(req, res, error);
  if (res.status > 0) {
    result.status_code = res.status;
    result.header = CanonicalHeaders(res.headers);
    if (sent || error != httplib::Error::ExceedRedirectCount) result.body = std::move(res.body);
  }
  if (!sent) {
    const std::string why = error == httplib::Error::ExceedRedirectCount
                                ? "stopped after too many redirects"
                                : httplib::to_string(error);
    result.err = platform::Error::New(fmt::format("{} {}: {}", verb, Address(url), why));
  }
  return result;
}

}  // namespace baidupan::httpclient
