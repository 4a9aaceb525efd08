#include "net/http_client.hpp"

#include <curl/curl.h>

#include <charconv>

#include "common/text.hpp"
#include "net/http_transfer.hpp"
#include "platform/platform.hpp"

namespace {

using http_detail::Transfer;

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find("://");
  return colon == std::string_view::npos ? "" : ascii_lowercase(url.substr(0, colon));
}

}  // namespace

// Owns the handle from curl_easy_init on, so an early return from build frees it as well.
struct HttpClient::State {
  CURL* curl = nullptr;
  std::chrono::milliseconds timeout{};
  HttpPolicy policy;
  bool skip_success_body = false;  // for the request under way
  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Runs one request on the configured handle.
  HttpResult<long> perform(const std::string& url, std::string* text_body,
                           std::size_t text_limit = SIZE_MAX) {
    // The transfer and the error buffer live only for this call, so the handle has to be aimed at
    // the new ones for every request.
    Transfer transfer;
    transfer.text_limit = text_limit;
    transfer.curl = curl;
    transfer.head_timeout = timeout;
    transfer.timeout = timeout;
    transfer.text_body = text_body;
    transfer.same_origin_redirects = policy.same_origin_redirects;
    transfer.skip_success_body = skip_success_body;
    char detail[CURL_ERROR_SIZE] = "";
    http_detail::aim_handle(curl, url, transfer, detail);

    CURLcode code = curl_easy_perform(curl);
    // Looked at before curl's code: an exchange ended on purpose after its head counts as a
    // success with its status, whatever code curl gives for the broken-off body.
    if (transfer.stopped_after_head) return transfer.status();
    if (code != CURLE_OK)
      return std::unexpected(http_detail::transport_failure(transfer, code, detail));
    return transfer.status();
  }
};

Result<HttpClient> HttpClient::build(std::chrono::milliseconds timeout, HttpPolicy policy) {
  // curl's global set-up has to come before the first handle is made.
  if (auto ready = http_detail::global_init(); !ready) return pass_on(ready);
  auto state = std::make_unique<State>();
  state->timeout = timeout;
  state->policy = policy;
  state->curl = curl_easy_init();
  if (state->curl == nullptr) return fail("curl_easy_init failed");
  const char* what = "";
  if (CURLcode code = http_detail::configure_handle(state->curl, timeout, policy, &what);
      code != CURLE_OK) {
    return fail(std::string(what) + ": " + curl_easy_strerror(code));
  }
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete: the header only declares it, and unique_ptr needs the
// whole type to delete it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpResult<HttpResponse> HttpClient::get(const std::string& url, std::size_t max_body) {
  // Puts the handle back to GET after an earlier post_json, since curl keeps the method between
  // requests.
  curl_easy_setopt(state_->curl, CURLOPT_HTTPGET, 1L);
  HttpResponse response;
  auto status = state_->perform(url, &response.body, max_body);
  // On a failure the part of the body already read is dropped with the response. A 404, though, is
  // no failure here: the caller has to look at the status.
  if (!status) return std::unexpected(std::move(status).error());
  response.status = *status;
  return response;
}

HttpResult<HttpResponse> HttpClient::post_json(const std::string& url, const std::string& body,
                                               std::size_t max_body, SuccessBody success_body) {
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty "Expect:" removes curl's own header; it adds none.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps the pointer and does not copy the text; body outlives the blocking perform below,
  // so that is enough. Setting this option also makes the request a POST.
  curl_easy_setopt(state_->curl, CURLOPT_POSTFIELDS, body.c_str());
  // The size is given explicitly, as curl would otherwise measure the body with strlen and stop at
  // a zero byte.
  curl_easy_setopt(state_->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  HttpResponse response;
  state_->skip_success_body = success_body == SuccessBody::Skip;
  auto status = state_->perform(url, &response.body, max_body);
  // The flag belongs to this request alone; left set, it would make a later get lose the body of
  // its 2xx answer.
  state_->skip_success_body = false;
  // The handle lets go of the list before it is freed. This also keeps the JSON Content-Type out
  // of later GETs. Both steps come before the status test, so a failed request cleans up too.
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (!status) return std::unexpected(std::move(status).error());
  response.status = *status;
  return response;
}

// The views point at string literals, so they stay valid for the whole run. A code that is not
// listed, such as 306, gets the placeholder text, so callers can build a message from any number.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string http_status_line(long status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

Error http_status_error(long status) {
  return Error(http_status_message(status), ErrorKind::ServerRefused);
}

std::string http_status_message(long status) {
  return "HTTP " + std::to_string(status) + ": " + std::string(http_reason_phrase(status));
}

// For an "https" address the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, and the
// first value that is not empty wins. The lookup is passed in, so the choice does not depend on
// the real environment.
ProxyChoice proxy_from_environment(
    std::string_view url, const std::function<std::optional<std::string>(const char*)>& lookup) {
  // A variable that is set but empty counts as unset, so an empty lower-case name does not hide a
  // filled upper-case one.
  auto read = [&](const std::string& lower) -> std::string {
    if (auto value = lookup(lower.c_str()); value && !value->empty()) return *value;
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (auto value = lookup(upper.c_str()); value && !value->empty()) return *value;
    return "";
  };
  ProxyChoice choice;
  std::string scheme = scheme_of(url);
  // Without a scheme there is no specific variable to ask for, and the search begins at all_proxy.
  if (!scheme.empty()) choice.proxy = read(scheme + "_proxy");
  if (choice.proxy.empty()) choice.proxy = read("all_proxy");
  // Handed back as read: the list is not compared with the address's host here.
  choice.no_proxy = read("no_proxy");
  return choice;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  // Each call reads one number from the front of value and removes it together with the separator,
  // so the calls must follow the order of the text. '\0' means that no separator is expected.
  auto number = [&](char end) -> std::optional<std::uint64_t> {
    std::uint64_t parsed = 0;
    auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // A number too large for 64 bits is an error as well. The error test comes first, so that the
    // first character is not read when value is empty.
    if (error != std::errc() || stop == value.data() || *value.data() == '+') return std::nullopt;
    value.remove_prefix(static_cast<std::size_t>(stop - value.data()));
    if (end != '\0') {
      if (value.empty() || value.front() != end) return std::nullopt;
      value.remove_prefix(1);
    }
    return parsed;
  };
  if (value.size() < 6 || ascii_lowercase(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  auto first = number('-');
  // Each number is read only if the one before it was, so a total at the end proves that all three
  // are there.
  auto last = first ? number('/') : std::nullopt;
  auto total = last ? number('\0') : std::nullopt;
  // Positions count from 0, so the last one must be below the total: "bytes 5-5/6" is the final
  // single byte, while "bytes 0-0/0" is refused.
  if (!total || !value.empty() || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}
