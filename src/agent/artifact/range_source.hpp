#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/wim/byte_source.hpp"
#include "common/error.hpp"

// A file on a server that answers range requests, read a range at a time: enough to read an
// image's header and XML data before gigabytes of it are downloaded.
class RangeSource : public wim::ByteSource {
 public:
  // Asks for the first `first_length` bytes, which also tell the file's length. Fails when the
  // server does not answer that range as asked (206 with its Content-Range).
  static Result<std::unique_ptr<RangeSource>> open(std::string url, std::size_t first_length,
                                                   std::chrono::milliseconds timeout);

  std::uint64_t size() const override { return size_; }
  // The first bytes come from the opening request; anything else is one request more.
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;
  // Requests sent so far.
  int requests() const { return requests_; }

 private:
  RangeSource(std::string url, std::chrono::milliseconds timeout)
      : url_(std::move(url)), timeout_(timeout) {}
  // One request for exactly `length` bytes at `offset`; learns the file's length.
  Result<std::string> fetch(std::uint64_t offset, std::size_t length);

  std::string url_;
  std::chrono::milliseconds timeout_;
  std::uint64_t size_ = 0;
  std::string first_;
  int requests_ = 0;
};
