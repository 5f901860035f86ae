#include "baidupan/utils/httpclient/client.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/http/exchange.h"
#include "platform/text.h"

namespace baidupan::httpclient {
namespace {
// Set while this thread reads a reply of SendRequest: its header values are kept as sent.
thread_local bool keep_header_values = false;

class KeepHeaderValues {
 public:
  KeepHeaderValues() { keep_header_values = true; }
  ~KeepHeaderValues() { keep_header_values = false; }
  KeepHeaderValues(const KeepHeaderValues&) = delete;
  KeepHeaderValues& operator=(const KeepHeaderValues&) = delete;
};
}  // namespace
}  // namespace baidupan::httpclient

// The packaged HTTP library percent-decodes every header value it reads, which loses the escapes
// of reserved characters in a Location ("%26" becomes a separator). This definition takes the
// place of the library's own decoder in the whole process: it leaves a value as it was while
// SendRequest reads a reply on this thread, and hands every other use (request targets and query
// texts of servers, on any thread) to the library's decoder.
namespace httplib::detail {
std::string decode_url(const std::string& s, bool convert_plus_to_space) {
  if (baidupan::httpclient::keep_header_values) return s;
  using Decoder = std::string (*)(const std::string&, bool);
  static const Decoder library = reinterpret_cast<Decoder>(::dlsym(
      RTLD_NEXT,
      "_ZN7httplib6detail10decode_urlERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb"));
  // Without the library's own symbol nothing of the library calls this one either.
  return library != nullptr ? library(s, convert_plus_to_space) : s;
}
}  // namespace httplib::detail

namespace baidupan::httpclient {
namespace {

struct Url {
  bool https = false;
  std::string host;  // without brackets for an IPv6 literal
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
  if (platform::HasBlankOrAsciiControl(rest)) {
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
  for (unsigned char c : rest) {  // bytes beyond ASCII are not allowed raw in a request line
    url.target += c < 0x80 ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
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
  // The target is sent as we encoded it: the library's own re-encoding would turn the "+" of a
  // blank into a plus sign. Redirects are followed below, with the Location as it was sent.
  client->set_url_encode(false);
  client->set_follow_location(false);
  const auto split = [](std::chrono::milliseconds d) {
    return std::make_pair(static_cast<time_t>(d.count() / 1000),
                          static_cast<time_t>((d.count() % 1000) * 1000));
  };
  const auto [cs, cus] = split(limits.connect);
  const auto [ios, ious] = split(limits.io);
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

std::string Origin(const Url& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", url.https ? "https" : "http", v6 ? "[" : "", url.host,
                     v6 ? "]" : "", url.port);
}

// A Location as sent, with what cannot stand in a URL (blanks, controls, bytes beyond ASCII)
// escaped.
std::string ReEscape(const std::string& location) {
  std::string out;
  for (unsigned char c : location) {
    const bool raw_ok = c > 0x20 && c < 0x7F;
    out += raw_ok ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return out;
}

// The absolute form of a Location header read while at `base`.
std::string Resolve(const Url& base, const std::string& sent_location) {
  const std::string location = ReEscape(sent_location);
  const size_t scheme_end = location.find("://");
  if (scheme_end != std::string::npos && location.find_first_of("/?#") > scheme_end) {
    return location;
  }
  if (location.rfind("//", 0) == 0) return (base.https ? "https:" : "http:") + location;
  if (!location.empty() && location.front() == '/') return Origin(base) + location;
  const std::string path = base.target.substr(0, base.target.find('?'));
  if (!location.empty() && location.front() == '?') return Origin(base) + path + location;
  return Origin(base) + path.substr(0, path.rfind('/') + 1) + location;
}

// The request as it is sent, kept across redirects.
struct Outgoing {
  std::string method;
  std::string body;
  httplib::Headers headers;
};

// Hands the body over through a provider when no content type is set: the library labels a
// plain body "text/plain", while this sends it exactly as given.
void AttachBody(httplib::Request& req, const std::string& body) {
  if (body.empty()) return;
  if (req.has_header("Content-Type")) {
    req.body = body;
    return;
  }
  req.content_length_ = body.size();
  req.content_provider_ = [payload = body](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(payload.data() + offset, std::min(length, payload.size() - offset));
  };
}

constexpr int kMaxRedirects = 10;

using Clock = std::chrono::steady_clock;

}  // namespace

SendResult SendRequest(std::string_view method, std::string_view url, std::string_view body,
                       const std::map<std::string, std::string>& headers, const Limits& limits) {
  SendResult result;
  Outgoing out;
  out.method = method.empty() ? "GET" : std::string(method);
  if (!IsMethod(out.method)) {
    result.err = BuildError(out.method, url, fmt::format("invalid method \"{}\"", out.method));
    return result;
  }
  auto parsed = ParseUrl(url);
  if (!parsed.ok()) {
    result.err = BuildError(out.method, url, parsed.err.text());
    return result;
  }
  if (out.method == "POST") {
    out.body = std::string(body);
    SetHeader(out.headers, "Content-Type", "application/x-www-form-urlencoded");
  } else if (out.method == "PUT") {
    out.body = std::string(body);
  }
  for (const auto& [key, value] : headers) {
    const std::string name = key == "host" ? "Host" : CanonicalHeaderKey(key);
    if (!IsHeaderName(name) || platform::HasAsciiControl(value)) {
      result.err = BuildError(out.method, url, fmt::format("invalid header \"{}\"", name));
      return result;
    }
    SetHeader(out.headers, name, value);
  }

  const auto fail = [&](std::string_view why) {
    result.err = platform::Error::New(fmt::format("{} {}: {}", out.method, Address(url), why));
    return result;
  };
  const Clock::time_point deadline = Clock::now() + limits.total;
  Url at = parsed.value;
  for (int redirects = 0;; ++redirects) {
    result = SendResult{};  // a failed hop reports nothing of the reply before it
    httplib::Request req;
    req.method = out.method;
    req.path = at.target;
    req.headers = out.headers;
    AttachBody(req, out.body);
    std::string body;
    bool too_long = false;
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      too_long = body.size() + n > kMaxBodyBytes;
      if (!too_long) body.append(data, n);
      return !too_long;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    bool sent = false, late = false;
    {
      const std::unique_ptr<httplib::ClientImpl> client = MakeClient(at, limits);
      platform::http::ExchangeSocket socket(*client);
      platform::http::ExchangeDeadline whole([&socket] { socket.Stop(); }, deadline);
      KeepHeaderValues raw_values;
      sent = client->send(req, res, error);
      late = whole.fired();
    }
    if (late) {
      result = SendResult{};
      return fail(fmt::format("no reply within {} ms", limits.total.count()));
    }
    if (res.status > 0) {
      result.response.StatusCode = res.status;
      result.response.Header = CanonicalHeaders(res.headers);
      result.response.Body = std::move(body);
    }
    if (too_long) return fail(fmt::format("reply body larger than {} bytes", kMaxBodyBytes));
    if (!sent) return fail(platform::http::TransportFailure(error, at.host, at.port, deadline));

    const bool keeps_method = res.status == 307 || res.status == 308;
    const bool redirect =
        keeps_method || res.status == 301 || res.status == 302 || res.status == 303;
    if (!redirect || !res.has_header("Location")) return result;
    if (redirects == kMaxRedirects) {
      result.response.Body.clear();
      return fail(fmt::format("stopped after {} redirects", kMaxRedirects));
    }
    const std::string location = Resolve(at, res.get_header_value("Location"));
    auto next = ParseUrl(location);
    if (!next.ok()) {
      result = SendResult{};
      return fail(fmt::format("failed to follow the redirect to {}: {}", Address(location),
                              next.err.text()));
    }
    if (!keeps_method && out.method != "GET" && out.method != "HEAD") {
      out.method = "GET";
      out.body.clear();
      out.headers.erase("Content-Type");
    }
    if (next.value.host != at.host || next.value.port != at.port) out.headers.erase("Host");
    at = next.value;
  }
}

}  // namespace baidupan::httpclient
