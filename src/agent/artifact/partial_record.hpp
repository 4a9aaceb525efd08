#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/artifact/byte_ranges.hpp"
#include "common/error.hpp"
#include "net/http_client.hpp"

// The record kept beside a partial download ("{target}.part.json"): what the bytes on disk
// are part of, so that a later pull continues only the same file, and which bytes they are.
struct PartialRecord {
  std::string url;
  std::string sha256;  // expected, normalized; empty for an unverified download
  std::uint64_t length = 0;
  std::string validator;  // the server's ETag, else its Last-Modified, as sent back in If-Range
  ByteRanges ranges;      // on the disk, flushed before the record said so
  std::string origin;     // scheme, host and port of the server that sent the validator
};

// A record names at most this many ranges; a longer list is cut (claiming less is safe).
inline constexpr std::size_t kMostRecordedRanges = 4096;
// A record file longer than this is not one of ours.
inline constexpr std::size_t kLargestRecord = 256 * 1024;

std::string record_json(const PartialRecord& record);
// Reads a record, checking everything a later pull relies on: the ranges lie within the
// length, the validator can be sent back in a header. Fails on anything else.
Result<PartialRecord> parse_record(std::string_view text);

// The validator a pull sends back in If-Range: a strong ETag, else Last-Modified; empty when
// the head has neither in a form that can be sent back safely.
std::string validator_of(const HttpHead& head);
