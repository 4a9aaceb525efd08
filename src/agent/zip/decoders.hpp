#pragma once

#include <string_view>

#include "agent/zip/archive.hpp"
#include "common/error.hpp"

namespace zip {

// The compressed bytes of one entry, handed out in pieces.
class Source {
 public:
  virtual ~Source() = default;
  // The next piece; empty once the entry's compressed data is used up.
  virtual Result<std::string_view> next() = 0;
};

// Each decoder reads one whole compressed stream from `in` and writes what it yields to
// `out`. They fail on data that does not decode, and on a stream cut short.
Result<void> decode_deflate(Source& in, const ByteSink& out);
Result<void> decode_deflate64(Source& in, const ByteSink& out);
Result<void> decode_bzip2(Source& in, const ByteSink& out);
Result<void> decode_lzma(Source& in, const ByteSink& out);  // the ZIP form, with its 4-byte header
Result<void> decode_xz(Source& in, const ByteSink& out);
Result<void> decode_zstd(Source& in, const ByteSink& out);

}  // namespace zip
