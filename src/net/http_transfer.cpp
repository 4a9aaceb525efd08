/*
 * Steers one curl transfer from its head to its end and turns the way it failed into an
 * HttpFailure. configure_handle sets what does not depend on the URL, aim_handle ties the handle
 * to one URL and one Transfer, and from then on curl drives the work by calling on_header, on_body
 * and on_progress. These share their state through the Transfer: a callback that ends the exchange
 * first sets a flag there, then returns an error value to curl. curl's code alone would only say
 * that a callback gave up, so transport_failure looks at the flags as well.
 */
#include "net/http_transfer.hpp"

#include <mutex>

#include "common/text.hpp"
#include "net/ca_bundle.hpp"
#include "net/tls_roots.hpp"
#include "platform/platform.hpp"

namespace http_detail {

namespace {

// A validator or range longer than this is no use to anyone: it is dropped.
constexpr std::size_t kLongestKeptHeader = 1024;

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // curl passes a header line with its line ending still on, so CR and LF go along with the
  // blanks.
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t'))
    value.remove_suffix(1);
  return value;
}

// The value of `line` when it is the header `name` (lower-case, with its colon).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  // The colon in `name` makes the match exact: "etag:" does not match a header whose name merely
  // begins with "etag".
  if (line.size() < name.size() || ascii_lowercase(line.substr(0, name.size())) != name)
    return std::nullopt;
  return trim_header_value(line.substr(name.size()));
}

void keep(std::string& field, std::string_view value) {
  // Too long a value is emptied, not cut, since a shortened validator would be a different one:
  // 1024 bytes are kept, 1025 leave the field empty.
  field = value.size() <= kLongestKeptHeader ? std::string(value) : std::string();
}

// Scheme, host and port of `url`, the default port filled in; or of `relative` resolved
// against `url`. Empty when it does not parse.
std::string origin_of(const std::string& url, const std::string& relative = "") {
  CURLU* handle = curl_url();
  if (handle == nullptr) return "";
  std::string origin;
  // Setting the URL a second time on the same handle resolves a relative reference against the
  // first.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      (relative.empty() || curl_url_set(handle, CURLUPART_URL, relative.c_str(), 0) == CURLUE_OK)) {
    // Each piece ends in "|", so host and port cannot run together: an https URL without a port
    // gives "https|HOST|443|", the same as one that spells out 443.
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* piece = nullptr;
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

// Runs once per header line, for informational answers and redirects too. Any return value other
// than the line's length makes curl fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A status line opens a new block and forgets the last one; otherwise the ETag of a 301 could
    // pass for that of the 200 after it.
    transfer->block_location.reset();
    transfer->block_head = {};
  } else if (auto location = header_value(line, "location:")) {
    transfer->block_location = std::string(*location);
  } else if (auto range = header_value(line, "content-range:")) {
    keep(transfer->block_head.content_range, *range);
  } else if (auto tag = header_value(line, "etag:")) {
    keep(transfer->block_head.etag, *tag);
  } else if (auto modified = header_value(line, "last-modified:")) {
    keep(transfer->block_head.last_modified, *modified);
  } else if (line == "\r\n" || line == "\n") {
    long code = transfer->status();
    // A 3xx without a Location, such as a plain 304, is not followed and so counts as a final
    // head.
    bool followed = code >= 300 && code < 400 && transfer->block_location;
    if (followed && transfer->same_origin_redirects) {
      char* current = nullptr;
      curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &current);
      std::string here = current != nullptr ? current : "";
      std::string there = origin_of(here, *transfer->block_location);
      // Both sides are empty when the current URL does not parse; the check for empty keeps two
      // failures from comparing as the same origin.
      if (there.empty() || there != origin_of(here)) {
        transfer->refused_redirect = *transfer->block_location;
        return 0;  // ends the transfer before curl follows
      }
    }
    // A 103 leaves head_complete false, so the head's time-out keeps running until the real
    // answer.
    if (code >= 200 && !followed) {
      transfer->head_complete = true;
      transfer->last_activity = Clock::now();  // the body's wait starts
      if (transfer->skip_success_body && code <= 299) {
        // Returning 0 looks like an error to curl; this flag is how the caller can tell the
        // intended end from a failure.
        transfer->stopped_after_head = true;
        return 0;  // the status is all this exchange needs
      }
    }
  }
  return size * count;
}

// A text body takes precedence over the sink; with neither, the piece is dropped and the transfer
// goes on.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_activity = Clock::now();
  transfer->head_complete = true;
  std::string_view piece(data, size * count);
  // The head must reach the sink before its first data. False means the sink wants no more, so
  // this piece is not delivered.
  if (!transfer->report_head()) return CURL_WRITEFUNC_ERROR;
  if (transfer->text_body != nullptr) {
    // Compared by subtraction because a sum could overflow when the limit is SIZE_MAX. The text
    // never grows past the limit here: with a limit of 10 and 8 bytes held, a piece of 3 is
    // refused whole, as 3 > 2.
    if (piece.size() > transfer->text_limit - transfer->text_body->size()) {
      transfer->too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer->text_body->append(piece);
  } else if (transfer->sink != nullptr && transfer->sink->on_data) {
    HttpTake taken = transfer->sink->on_data(piece);
    if (taken != HttpTake::More) {
      (taken == HttpTake::Enough ? transfer->enough : transfer->stopped) = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return piece.size();
}

// Called by curl at least once a second: ends a transfer whose head is late, or whose body has
// been silent too long.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  auto now = Clock::now();
  // Measured from the start and not from the last line, so redirects and slow header lines do not
  // extend it.
  if (!transfer->head_complete && now - transfer->started > transfer->head_timeout) {
    transfer->head_timed_out = transfer->timed_out = true;
    return 1;
  }
  // Each piece of body moves last_activity forward, so only silence counts, not the total time.
  if (transfer->head_complete && now - transfer->last_activity > transfer->timeout) {
    transfer->timed_out = true;
    return 1;
  }
  return 0;
}

}  // namespace

long Transfer::status() const {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// Later calls return true even if the sink declined at the first, so the caller must act on that
// first false. An answer without a body never reaches on_body, and its head has to be reported
// from outside the callbacks.
bool Transfer::report_head() {
  if (head_reported) return true;
  head_reported = true;
  if (sink == nullptr || !sink->on_head) return true;
  HttpHead head = block_head;
  head.status = status();
  char* answered = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &answered);
  if (answered != nullptr) head.origin = origin_of(answered);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // curl gives -1 when no length was announced; a length of 0 is a real one and is passed on.
  if (length >= 0) head.length = static_cast<std::uint64_t>(length);
  HttpTake taken = sink->on_head(head);
  if (taken == HttpTake::More) return true;
  (taken == HttpTake::Enough ? enough : stopped) = true;
  return false;
}

// On failure `what` names the setting that failed; on success it is left untouched.
CURLcode configure_handle(CURL* curl, std::chrono::milliseconds timeout, HttpPolicy policy,
                          const char** what) {
  // A small answer gets its head's wait and its body's, and not a moment more.
  long deadline = policy.overall_deadline ? static_cast<long>(2 * timeout.count()) : 0L;
  // Static because curl keeps only the pointer to this view, which must outlive the handle's
  // transfers.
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
  // The options were all applied while the array was built; this loop only reports the first that
  // failed. A deadline of 0 means none to curl, while a time-out of 5000 ms under the policy gives
  // 10000.
  for (const auto& setting : settings) {
    if (setting.code != CURLE_OK) {
      *what = setting.what;
      return setting.code;
    }
  }
  return CURLE_OK;
}

void aim_handle(CURL* curl, const std::string& url, Transfer& transfer, char* detail) {
  ProxyChoice proxy =
      proxy_from_environment(url, [](const char* name) { return platform::env(name); });
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty proxy turns off curl's own reading of the environment: we chose already.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY,
                   proxy.no_proxy.empty() ? nullptr : proxy.no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

// The flags enough, stopped and stopped_after_head are not read here; a caller must deal with
// those ends first.
HttpFailure transport_failure(const Transfer& transfer, CURLcode code, const char* detail) {
  std::string message = *detail != '\0' ? detail : curl_easy_strerror(code);
  HttpFailureKind kind = HttpFailureKind::Other;
  // Tested first, because curl reports the callback's refusal as a mere write error.
  if (transfer.refused_redirect) {
    return HttpFailure{HttpFailureKind::Refused,
                       Error("refusing a redirect to another origin: " + *transfer.refused_redirect,
                             ErrorKind::ServerRefused)};
  }
  if (transfer.too_long) {
    return HttpFailure{
        HttpFailureKind::Body,
        Error("answer is longer than " + std::to_string(transfer.text_limit) + " bytes"),
        transfer.status()};
  }
  // An end forced by on_progress reaches us as an aborted callback, hence the flag beside curl's
  // own time-out code.
  if (transfer.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
    kind = HttpFailureKind::Timeout;
    if (transfer.head_timed_out) {
      message =
          "no complete answer head within " + std::to_string(transfer.head_timeout.count()) + " ms";
    } else if (transfer.timed_out) {
      message = "no data received for " + std::to_string(transfer.timeout.count()) + " ms";
    }
  } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
             code == CURLE_COULDNT_RESOLVE_PROXY) {
    kind = HttpFailureKind::Connect;
  } else if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
             code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT ||
             code == CURLE_TOO_MANY_REDIRECTS) {
    kind = HttpFailureKind::Refused;
  }
  // A failure after the head is a failure to read the body, whatever its cause.
  if (transfer.head_complete && kind != HttpFailureKind::Connect &&
      kind != HttpFailureKind::Refused) {
    // A body that fell silent ends up here too, with its "no data received" message, so kind
    // Timeout remains for a head that was not complete.
    return HttpFailure{HttpFailureKind::Body, Error(message, ErrorKind::Network),
                       transfer.status()};
  }
  // Whatever kept the answer from arriving, the person can only look at the network.
  return HttpFailure{kind, Error(message, ErrorKind::Network)};
}

Result<void> global_init() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // Concurrent first callers wait for the one initialization. Its result is kept, so a failure is
  // returned to later callers without another try.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  return {};
}

}  // namespace http_detail
