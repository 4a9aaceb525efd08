/*
 * Serves byte ranges of a remote file over HTTP and keeps the opening range in memory. Opening
 * sends the first request through the same fetch that later reads use, and that answer supplies
 * the size against which reads are checked. A read is then cut from the kept bytes or becomes one
 * blocking request, whose callbacks fill local variables while a loop drives the transfer until it
 * ends or its deadline passes.
 */
#include "agent/artifact/range_source.hpp"

#include "net/http_multi.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Result<std::unique_ptr<RangeSource>> RangeSource::open(std::string url, std::size_t first_length,
                                                       std::chrono::milliseconds timeout) {
  std::unique_ptr<RangeSource> source(new RangeSource(std::move(url), timeout));
  auto first = source->fetch(0, first_length);
  if (!first) return pass_on(first);
  source->first_ = std::move(*first);
  return source;
}

Result<std::string> RangeSource::read(std::uint64_t offset, std::size_t length) {
  // The offset is tested first so that the subtraction cannot wrap. With a size of 100, offset 90
  // and length 20 fail because 20 > 10.
  if (offset > size_ || length > size_ - offset) {
    return fail("bytes " + std::to_string(offset) + " to " + std::to_string(offset + length) +
                " lie past the end (" + std::to_string(size_) + " bytes)");
  }
  // Only a range wholly inside the kept bytes is served from them; one that straddles their end is
  // fetched whole.
  if (offset + length <= first_.size())
    return first_.substr(static_cast<std::size_t>(offset), length);
  return fetch(offset, length);
}

Result<std::string> RangeSource::fetch(std::uint64_t offset, std::size_t length) {
  if (length == 0) return std::string();
  auto multi = HttpMulti::build(timeout_, timeout_);
  if (!multi) return pass_on(multi);
  // The last byte is inclusive: offset 0 and length 512 ask for 0 to 511. The early return for
  // length 0 keeps this from wrapping.
  const std::uint64_t last = offset + length - 1;
  std::string body, refusal;
  std::uint64_t total = 0;
  HttpBodySink sink;
  sink.on_head = [&](const HttpHead& head) {
    auto range = parse_content_range(head.content_range);
    // A server that ignores ranges answers 200 with the whole file, so the transfer is stopped
    // here, before its body is taken.
    if (head.status != 206) {
      refusal = "the server answered the range with " + http_status_line(head.status);
    } else if (!range || range->first != offset || range->last != last) {
      refusal = "the server answered another range than asked";
    } else {
      total = range->total;
      return HttpTake::More;
    }
    return HttpTake::Stop;
  };
  sink.on_data = [&](std::string_view data) {
    // The body never grows past the length, so this subtraction cannot wrap.
    if (data.size() > length - body.size()) {
      refusal = "the server sent more than the range asked";
      return HttpTake::Stop;
    }
    body.append(data);
    return HttpTake::More;
  };
  HttpGet get{url_, HttpGet::Range{offset, last}, ""};
  ++requests_;
  auto id = multi->start(get, std::move(sink));
  if (!id) return pass_on(id);
  // However slowly a few kilobytes drip in, the request ends by this deadline.
  const Clock::time_point deadline = Clock::now() + 2 * timeout_;
  while (true) {
    auto now = Clock::now();
    if (now >= deadline) return fail("GET " + url_ + ": the range took longer than allowed");
    auto ended = multi->run(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!ended) return pass_on(ended);
    if (ended->empty()) continue;
    const HttpEnded& end = ended->front();
    if (!end.result) {
      // Both callbacks set the refusal before they stop the transfer, so it holds the reason here.
      if (std::holds_alternative<HttpStopped>(end.result.error()))
        return fail("GET " + url_ + ": " + refusal);
      Error error = std::get<HttpFailure>(end.result.error()).error;
      return fail(std::move(error).context("GET " + url_));
    }
    break;
  }
  if (body.size() != length)
    return fail("GET " + url_ + ": the range ended after " + std::to_string(body.size()) + " of " +
                std::to_string(length) + " bytes");
  // Set only after a complete range, so a failed fetch leaves the earlier size in place.
  size_ = total;
  return body;
}
