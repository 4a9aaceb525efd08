/*
 * Runs HTTP requests on one reused curl handle and sorts what goes wrong into kinds a caller can
 * act on. HttpClient::build sets the options that hold for the handle's whole life; the request
 * methods choose GET or POST and hand over to State::perform, which gives curl's callbacks a fresh
 * Transfer. A callback that stops a transfer leaves its reason there, and perform reads those
 * reasons before curl's own code, which says little more than that a callback gave up. Requests on
 * one client share the handle and must run one after another.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "common/ca_bundle.hpp"
#include "common/text.hpp"
#include "common/tls_roots.hpp"
#include "platform/platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// What one transfer needs in curl's callbacks.
struct Transfer {
  // Borrowed from State, which frees it.
  CURL* curl = nullptr;
  std::chrono::milliseconds timeout{};
  // Set when the request starts and renewed by each header line and body piece; on_progress
  // measures the silence from here.
  Clock::time_point last_activity;
  bool timed_out = false;

  // Head tracking: a block of header lines ends with an empty line; it is the final head
  // unless it is informational (1xx) or a redirect that curl will follow.
  bool head_complete = false;
  // The Location value of the block being read. Each status line clears it, so one hop's target is
  // not taken for the next one's.
  std::optional<std::string> block_location;

  bool same_origin_redirects = false;
  std::optional<std::string> refused_redirect;  // where a redirect would have gone
  bool skip_success_body = false;
  // Tells perform that the error curl is about to return is a wanted end, not a failure.
  bool stopped_after_head = false;

  const HttpBodySink* sink = nullptr;
  // Where the body is collected. When it is set, on_body does not hand the data to the sink.
  std::string* text_body = nullptr;
  std::size_t text_limit = SIZE_MAX;
  bool too_long = false;
  bool head_reported = false;
  // Its first member is true when the sink refused the head and false when it failed on the data.
  std::optional<HttpSinkFailure> sink_failure;

  // The code of the latest response received, so during redirects it changes from hop to hop; 0
  // before the first one.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Shows the sink the final status and length once, before any data. on_body calls it for the
  // first piece and perform calls it again at the end for answers without a body. False means that
  // the sink refused and sink_failure is set.
  bool report_head() {
    if (head_reported) return true;
    head_reported = true;
    if (sink == nullptr || !sink->on_head) return true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    // curl gives -1 for an unknown length, as with a chunked answer; the sink then gets nullopt,
    // which it can tell from an announced 0.
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (auto accepted = sink->on_head(status(), announced); !accepted) {
      sink_failure = HttpSinkFailure{true, std::move(accepted).error()};
      return false;
    }
    return true;
  }
};

// Header lines reach the callback with their line ending, which has to go before a Location value
// can be used as a URL.
std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t'))
    value.remove_suffix(1);
  return value;
}

// Scheme, host and port of `url`, the default port filled in; or of `relative` resolved
// against `url`. Empty when it does not parse.
std::string origin_of(const std::string& url, const std::string& relative = "") {
  CURLU* handle = curl_url();
  if (handle == nullptr) return "";
  std::string origin;
  // Setting a second URL on the same handle resolves it against the first: "/login" keeps scheme,
  // host and port, while a full URL replaces them.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      (relative.empty() || curl_url_set(handle, CURLUPART_URL, relative.c_str(), 0) == CURLUE_OK)) {
    // Gives text such as "https|host|443|". With the default port filled in, a URL that spells out
    // 443 has the same origin as one that leaves it out.
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* piece = nullptr;
      // A partial origin could equal another partial one, so a missing piece empties the whole
      // result.
      if (curl_url_get(handle, part, &piece, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        origin.clear();
        break;
      }
      origin += ascii_lowercase(piece) + "|";
      curl_free(piece);
    }
  }
  curl_url_cleanup(handle);
  return origin;
}

// curl calls this for each header line, those of informational and redirect answers included.
// Returning anything but the full size makes curl end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    transfer->block_location.reset();
  } else if (line.size() > 9 && ascii_lowercase(line.substr(0, 9)) == "location:") {
    transfer->block_location = std::string(trim_header_value(line.substr(9)));
  } else if (line == "\r\n" || line == "\n") {
    long code = transfer->status();
    // A 3xx answer without a Location, such as 304, gives curl nowhere to go and counts as the
    // final head.
    bool followed = code >= 300 && code < 400 && transfer->block_location;
    if (followed && transfer->same_origin_redirects) {
      char* current = nullptr;
      // The effective URL is that of the current hop, so in a chain each redirect is compared with
      // the address that sent it. curl owns the string, hence the copy below.
      curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &current);
      std::string here = current != nullptr ? current : "";
      std::string there = origin_of(here, *transfer->block_location);
      // A target that does not parse is refused too. Without the first test, two empty origins
      // would compare as equal.
      if (there.empty() || there != origin_of(here)) {
        transfer->refused_redirect = *transfer->block_location;
        return 0;  // ends the transfer before curl follows
      }
    }
    // A 100 or 103 leaves head_complete false, because the real head is still to come.
    if (code >= 200 && !followed) {
      transfer->head_complete = true;
      // Error answers are read on even when the success body is skipped, so that their text
      // reaches the caller.
      if (transfer->skip_success_body && code <= 299) {
        transfer->stopped_after_head = true;
        return 0;  // the status is all this exchange needs
      }
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_activity = Clock::now();
  // Data implies a finished head, which decides how transport_failure reports a later error.
  transfer->head_complete = true;
  std::string_view piece(data, size * count);
  if (!transfer->report_head()) return CURL_WRITEFUNC_ERROR;
  if (transfer->text_body != nullptr) {
    // Compares with the room left, because adding could overflow when the limit is SIZE_MAX. The
    // text never exceeds the limit, so the subtraction cannot wrap: with a limit of 10 and 8 bytes
    // held, 2 more fit and 3 do not.
    if (piece.size() > transfer->text_limit - transfer->text_body->size()) {
      transfer->too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer->text_body->append(piece);
  } else if (transfer->sink != nullptr && transfer->sink->on_data) {
    if (auto written = transfer->sink->on_data(piece); !written) {
      transfer->sink_failure = HttpSinkFailure{false, std::move(written).error()};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return piece.size();
}

// Called by curl at least once a second: ends a transfer that has been silent too long.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // Only received data counts as activity, so time spent connecting or sending is silence as well.
  // A slow download may go on for as long as pieces keep arriving within the time-out.
  if (Clock::now() - transfer->last_activity > transfer->timeout) {
    transfer->timed_out = true;
    return 1;
  }
  return 0;
}

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find("://");
  return colon == std::string_view::npos ? "" : ascii_lowercase(url.substr(0, colon));
}

// Turns a failed transfer into the failure the caller sees. The callbacks' own reasons for a
// refused redirect or a long answer come first, since the curl code for them is a general one.
HttpFailure transport_failure(const Transfer& transfer, CURLcode code, const char* detail) {
  // The error buffer holds the more exact text, but curl does not fill it for every error.
  std::string message = *detail != '\0' ? detail : curl_easy_strerror(code);
  HttpFailureKind kind = HttpFailureKind::Other;
  if (transfer.refused_redirect) {
    return HttpFailure{HttpFailureKind::Other,
                       Error("refusing a redirect to another origin: " + *transfer.refused_redirect)};
  }
  if (transfer.too_long) {
    return HttpFailure{
        HttpFailureKind::Body,
        Error("answer is longer than " + std::to_string(transfer.text_limit) + " bytes"),
        transfer.status()};
  }
  // Covers both the silence that on_progress found and curl's own limits on connecting and on the
  // whole transfer.
  if (transfer.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
    kind = HttpFailureKind::Timeout;
    if (transfer.timed_out) {
      message = "no data received for " + std::to_string(transfer.timeout.count()) + " ms";
    }
  } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
             code == CURLE_COULDNT_RESOLVE_PROXY) {
    kind = HttpFailureKind::Connect;
  }
  // A failure after the head is a failure to read the body, whatever its cause.
  if (transfer.head_complete && kind != HttpFailureKind::Connect) {
    // A silence in the middle of a body thus comes out as Body, with its "no data received"
    // message and the status kept.
    return HttpFailure{HttpFailureKind::Body, Error(message), transfer.status()};
  }
  return HttpFailure{kind, Error(message)};
}

}  // namespace

// Owns the curl handle and what outlasts a single request.
struct HttpClient::State {
  CURL* curl = nullptr;
  std::chrono::milliseconds timeout{};
  HttpPolicy policy;
  bool skip_success_body = false;  // for the request under way
  // The handle is null when build fails to create it.
  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Runs one request on the configured handle.
  std::expected<long, std::variant<HttpFailure, HttpSinkFailure>> perform(
      const std::string& url, const HttpBodySink* sink, std::string* text_body,
      std::size_t text_limit = SIZE_MAX) {
    // A new one for each request, so that no flag or count of an earlier transfer carries over.
    Transfer transfer;
    transfer.text_limit = text_limit;
    transfer.curl = curl;
    transfer.timeout = timeout;
    transfer.last_activity = Clock::now();
    transfer.sink = sink;
    transfer.text_body = text_body;
    transfer.same_origin_redirects = policy.same_origin_redirects;
    transfer.skip_success_body = skip_success_body;
    char detail[CURL_ERROR_SIZE] = "";

    ProxyChoice proxy =
        proxy_from_environment(url, [](const char* name) { return platform::env(name); });
    // curl copies string options, so the URL and the proxy texts need not outlive these calls.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy turns off curl's own reading of the environment: we chose already.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY,
                     proxy.no_proxy.empty() ? nullptr : proxy.no_proxy.c_str());
    // From here on the options point at locals of this call, so every request has to set them
    // again before it runs.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    // The order matters: on_header stopped curl with an error code although the answer was a
    // success, so this test comes before the one on the code.
    if (transfer.stopped_after_head) return transfer.status();
    // Also ahead of curl's code, so that the caller gets the sink's own error instead of a general
    // write error.
    if (transfer.sink_failure) return std::unexpected(std::move(*transfer.sink_failure));
    if (code != CURLE_OK) return std::unexpected(transport_failure(transfer, code, detail));
    // An empty body never reaches on_body; the head still has to be seen.
    transfer.head_complete = true;
    // Does nothing more when on_body has reported the head already.
    if (!transfer.report_head()) return std::unexpected(std::move(*transfer.sink_failure));
    return transfer.status();
  }
};

// Prepares a handle for many requests. With an overall deadline, a time-out of 5000 ms lets a
// whole transfer take 10000 ms; without one, the 0 passed to curl means no limit, and the connect
// time-out and on_progress's silence check remain.
Result<HttpClient> HttpClient::build(std::chrono::milliseconds timeout, HttpPolicy policy) {
  // curl's global set-up runs once per process, even when several threads build clients. Its
  // result is kept, so a failure is reported to later callers too.
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));

  auto state = std::make_unique<State>();
  state->timeout = timeout;
  state->policy = policy;
  state->curl = curl_easy_init();
  // From here on each early return frees the handle through State's destructor.
  if (state->curl == nullptr) return fail("curl_easy_init failed");
  CURL* curl = state->curl;
  // A small answer gets its head's wait and its body's, and not a moment more.
  long deadline = policy.overall_deadline ? static_cast<long>(2 * timeout.count()) : 0L;

  // Static, so the address given to use_roots stays valid after this call returns.
  static const std::string_view roots = embedded_ca_bundle();
  struct Setting {
    CURLcode code;
    const char* what;
  } settings[] = {
      {use_roots(curl, &roots), "root certificates"},
      {curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L), "redirects"},
      {curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L), "redirects"},
      {curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols"},
      {curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "protocols"},
      {curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count())),
       "time-out"},
      {curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline), "time-out"},
      {curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L), "time-out"},
      {curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), "signals"},
      // Fewer, larger pieces: a multi-gigabyte download costs less per byte.
      {curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024), "buffer"},
  };
  // The options were applied while the array was being filled; this loop only looks for the first
  // that failed, and its label tells which group it belongs to.
  for (const auto& setting : settings) {
    if (setting.code != CURLE_OK) {
      return fail(std::string(setting.what) + ": " + curl_easy_strerror(setting.code));
    }
  }
  return HttpClient(std::move(state));
}

// The members below are defined here because destroying a unique_ptr<State> needs the complete
// State.
HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpResult<HttpResponse> HttpClient::get(const std::string& url, std::size_t max_body) {
  // Puts the handle back to GET after an earlier post_json.
  curl_easy_setopt(state_->curl, CURLOPT_HTTPGET, 1L);
  HttpResponse response;
  auto status = state_->perform(url, nullptr, &response.body, max_body);
  // Without a sink there can be no HttpSinkFailure, so this std::get finds the type it asks for.
  if (!status) return std::unexpected(std::get<HttpFailure>(std::move(status).error()));
  response.status = *status;
  return response;
}

std::expected<long, std::variant<HttpFailure, HttpSinkFailure>> HttpClient::get_streaming(
    const std::string& url, const HttpBodySink& sink) {
  curl_easy_setopt(state_->curl, CURLOPT_HTTPGET, 1L);
  // No length limit applies here: text_limit is checked only for a collected body.
  return state_->perform(url, &sink, nullptr);
}

HttpResult<HttpResponse> HttpClient::post_json(const std::string& url, const std::string& body,
                                               std::size_t max_body, SuccessBody success_body) {
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty "Expect:" removes curl's own header; it adds none.
  headers = curl_slist_append(headers, "Expect:");
  // curl keeps the pointer and does not copy the list, so the list has to live until the request
  // is over.
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, headers);
  // Also switches the handle to POST. The body is not copied either; the caller's string outlives
  // the request. The explicit size below lets it hold NUL bytes.
  curl_easy_setopt(state_->curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(state_->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  HttpResponse response;
  state_->skip_success_body = success_body == SuccessBody::Skip;
  auto status = state_->perform(url, nullptr, &response.body, max_body);
  // Left set, it would make the next get on this client stop at the head and return an empty body.
  state_->skip_success_body = false;
  // Detached before the list is freed, so that the next request neither sends these headers nor
  // reads freed memory.
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (!status) return std::unexpected(std::get<HttpFailure>(std::move(status).error()));
  response.status = *status;
  return response;
}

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
    // Codes without an entry, such as 299, still give printable text, so callers need no special
    // case.
    default:
      return "<unknown status code>";
  }
}

// For 404 this gives "404 Not Found".
std::string http_status_line(long status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

// For 404 this gives "HTTP 404: Not Found".
std::string http_status_message(long status) {
  return "HTTP " + std::to_string(status) + ": " + std::string(http_reason_phrase(status));
}

// For an https URL the proxy is the first non-empty value of https_proxy, HTTPS_PROXY, all_proxy
// and ALL_PROXY. When none is set it stays empty, which perform passes on to mean a direct
// connection.
ProxyChoice proxy_from_environment(
    std::string_view url, const std::function<std::optional<std::string>(const char*)>& lookup) {
  auto read = [&](const std::string& lower) -> std::string {
    // A variable that is set but empty counts as unset, and the search goes on with the upper-case
    // name.
    if (auto value = lookup(lower.c_str()); value && !value->empty()) return *value;
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (auto value = lookup(upper.c_str()); value && !value->empty()) return *value;
    return "";
  };
  ProxyChoice choice;
  std::string scheme = scheme_of(url);
  // A URL without a scheme goes straight to all_proxy.
  if (!scheme.empty()) choice.proxy = read(scheme + "_proxy");
  if (choice.proxy.empty()) choice.proxy = read("all_proxy");
  choice.no_proxy = read("no_proxy");
  return choice;
}
