/*
 * Runs several streamed GETs at once on one thread by means of curl's multi interface. start puts
 * a configured transfer into a Slot under a new id; run drives all slots, and its callers repeat
 * it to make progress and to collect the outcomes; cancel drops a slot without an outcome. The
 * slots map owns the transfers, while curl holds plain pointers into them, so a handle is taken
 * out of the multi handle before its slot is destroyed.
 */
#include "net/http_multi.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <thread>

#include "net/http_transfer.hpp"

namespace {

// One transfer and what its callbacks point at: it stays in place while curl runs it.
struct Slot {
  std::uint64_t id = 0;
  CURL* curl = nullptr;
  http_detail::Transfer transfer;
  HttpBodySink sink;
  curl_slist* headers = nullptr;
  char detail[CURL_ERROR_SIZE] = "";

  // The header list is freed last, because curl uses the caller's list for as long as the handle
  // may need it.
  ~Slot() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

// First 100 and last 199 give "bytes=100-199"; without a last the range stays open, "bytes=100-".
std::string range_header(const HttpGet::Range& range) {
  std::string header = "Range: bytes=" + std::to_string(range.first) + "-";
  if (range.last) header += std::to_string(*range.last);
  return header;
}

}  // namespace

struct HttpMulti::State {
  CURLM* multi = nullptr;
  std::chrono::milliseconds head_timeout{};
  std::chrono::milliseconds timeout{};
  // Only grows, so a late cancel with an old id cannot hit a newer transfer.
  std::uint64_t last_id = 0;
  std::map<std::uint64_t, std::unique_ptr<Slot>> slots;

  ~State() {
    // curl wants this order: take the easy handles out, clean them up, and only then clean up the
    // multi handle.
    for (auto& [id, slot] : slots) curl_multi_remove_handle(multi, slot->curl);
    slots.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // The sink's own decision is weighed before curl's code, so a transfer that its sink ended is
  // not reported as a transport failure.
  HttpEnded ended(Slot& slot, CURLcode code) {
    http_detail::Transfer& transfer = slot.transfer;
    HttpEnded ended{slot.id, 0L};
    if (transfer.enough) {
      ended.result = transfer.status();
    } else if (transfer.stopped) {
      ended.result = std::unexpected(HttpStopped{});
    } else if (code != CURLE_OK) {
      ended.result = std::unexpected(http_detail::transport_failure(transfer, code, slot.detail));
    } else {
      // An empty body never reaches the body callback; the head still has to be seen.
      transfer.head_complete = true;
      // This may call the sink's on_head for the first time, so the sink must still be alive here.
      // Its answer counts: Enough is a success, Stop is not.
      if (transfer.report_head() || transfer.enough) {
        ended.result = transfer.status();
      } else {
        ended.result = std::unexpected(HttpStopped{});
      }
    }
    return ended;
  }
};

Result<HttpMulti> HttpMulti::build(std::chrono::milliseconds head_timeout,
                                   std::chrono::milliseconds timeout) {
  if (auto ready = http_detail::global_init(); !ready) return pass_on(ready);
  auto state = std::make_unique<State>();
  state->head_timeout = head_timeout;
  state->timeout = timeout;
  state->multi = curl_multi_init();
  if (state->multi == nullptr) return fail("curl_multi_init failed");
  return HttpMulti(std::move(state));
}

HttpMulti::HttpMulti(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpMulti::HttpMulti(HttpMulti&&) noexcept = default;
HttpMulti& HttpMulti::operator=(HttpMulti&&) noexcept = default;
HttpMulti::~HttpMulti() = default;

Result<std::uint64_t> HttpMulti::start(const HttpGet& get, HttpBodySink sink) {
  auto slot = std::make_unique<Slot>();
  slot->curl = curl_easy_init();
  if (slot->curl == nullptr) return fail("curl_easy_init failed");
  const char* what = "";
  // The empty policy sets no overall deadline, so a long download may go on for as long as data
  // keeps coming.
  if (CURLcode code = http_detail::configure_handle(slot->curl, state_->timeout, {}, &what);
      code != CURLE_OK) {
    return fail(std::string(what) + ": " + curl_easy_strerror(code));
  }
  if (get.range) {
    slot->headers = curl_slist_append(slot->headers, range_header(*get.range).c_str());
    if (!get.if_range.empty()) {
      slot->headers = curl_slist_append(slot->headers, ("If-Range: " + get.if_range).c_str());
    }
    if (slot->headers == nullptr) return fail("out of memory");
    curl_easy_setopt(slot->curl, CURLOPT_HTTPHEADER, slot->headers);
  }
  slot->sink = std::move(sink);
  slot->transfer.curl = slot->curl;
  slot->transfer.head_timeout = state_->head_timeout;
  slot->transfer.timeout = state_->timeout;
  slot->transfer.sink = &slot->sink;
  http_detail::aim_handle(slot->curl, get.url, slot->transfer, slot->detail);
  // Lets run find the slot again from the bare curl handle. The slot is on the heap, so its
  // address survives the move into the map.
  curl_easy_setopt(slot->curl, CURLOPT_PRIVATE, slot.get());
  if (CURLMcode code = curl_multi_add_handle(state_->multi, slot->curl); code != CURLM_OK) {
    return fail(curl_multi_strerror(code));
  }
  // Numbered only once curl has accepted the handle, so a failed start uses up no id. The first id
  // is 1.
  slot->id = ++state_->last_id;
  std::uint64_t id = slot->id;
  state_->slots.emplace(id, std::move(slot));
  return id;
}

// Makes at most one wait, so an empty result is normal and means that nothing has ended yet.
Result<std::vector<HttpEnded>> HttpMulti::run(std::chrono::milliseconds wait) {
  CURLM* multi = state_->multi;
  std::vector<HttpEnded> ended;
  if (state_->slots.empty()) {
    // Nothing to wait on but time: a caller between retries must not spin.
    std::this_thread::sleep_for(
        std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)));
    return ended;
  }
  auto collect = [&] {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      // Copied before the handle is removed, since removing it makes the message invalid.
      CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, slot->curl);
      ended.push_back(state_->ended(*slot, code));
      state_->slots.erase(slot->id);
    }
  };
  int running = 0;
  if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
    return fail(curl_multi_strerror(code));
  collect();
  // Outcomes already at hand are returned at once instead of being held back for the wait.
  if (!ended.empty() || state_->slots.empty()) return ended;
  // Clamped before narrowing to int: 90000 becomes 60000, and a negative wait becomes 0.
  int timeout_ms = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
  if (CURLMcode code = curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr); code != CURLM_OK)
    return fail(curl_multi_strerror(code));
  // The poll only waits for activity; this second pass moves the data. Nothing had ended before
  // it, so an error return here loses no collected outcome.
  if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
    return fail(curl_multi_strerror(code));
  collect();
  return ended;
}

// An id that is unknown or has already ended is ignored. Erasing the slot also destroys its sink,
// and run reports nothing for it.
void HttpMulti::cancel(std::uint64_t id) {
  auto found = state_->slots.find(id);
  if (found == state_->slots.end()) return;
  curl_multi_remove_handle(state_->multi, found->second->curl);
  state_->slots.erase(found);
}

// Counts transfers whose end has not been collected yet, even if curl is already done with them.
std::size_t HttpMulti::running() const { return state_->slots.size(); }
