// The methods that Debian's compression libraries decode: deflate (zlib), bzip2, LZMA and XZ
// (liblzma), Zstandard.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <string>

#include "agent/zip/bzip2_blocks.hpp"
#include "agent/zip/decoders.hpp"

namespace zip {
namespace {

// Fetches the next piece of input once the decoder has used up the last one.
class InputPieces {
 public:
  explicit InputPieces(Source& source) : source_(source) {}
  Result<std::string_view> refill(std::size_t left) {
    if (left > 0 || finished_) return std::string_view();
    auto piece = source_.next();
    if (!piece) return pass_on(piece);
    if (piece->empty()) finished_ = true;
    return *piece;
  }
  bool finished() const { return finished_; }

 private:
  Source& source_;
  bool finished_ = false;
};

Error truncated() { return Error("compressed data ends too early"); }

// LZMA and XZ decoders take the memory their stream asks for; a hostile one asks for 4 GiB.
// Every standard level (xz -9 and lzma -9 use a 64 MiB dictionary) fits well inside this.
constexpr std::uint64_t kLongestDecoderMemory = 256 << 20;

Error too_much_memory(const char* what) {
  return Error(std::string(what) + " data needs more than " +
               std::to_string(kLongestDecoderMemory >> 20) + " MiB of memory to decode");
}

}  // namespace

Result<void> decode_deflate(Source& in, const ByteSink& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("inflateInit2 failed");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
  InputPieces input(in);
  std::string output(kPieceSize, '\0');
  for (;;) {
    auto piece = input.refill(stream.avail_in);
    if (!piece) return pass_on(piece);
    if (!piece->empty()) {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece->data()));
      stream.avail_in = static_cast<uInt>(piece->size());
    }
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    int status = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = output.size() - stream.avail_out;
    if (produced > 0) {
      if (auto written = out(std::string_view(output.data(), produced)); !written) return written;
    }
    if (status == Z_STREAM_END) return {};
    if (status == Z_BUF_ERROR && input.finished() && produced == 0) return fail(truncated());
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return fail(std::string("invalid deflate data: ") + (stream.msg ? stream.msg : "unknown"));
    }
  }
}

Result<void> decode_bzip2(Source& in, const ByteSink& out) {
  unsigned threads = bzip2_threads();
  if (threads < 2) return decode_bzip2_stream(in, out);
  return decode_bzip2_blocks(in, out, Bzip2Decoding{threads, {}});
}

Result<void> decode_bzip2_stream(Source& in, const ByteSink& out) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return fail("BZ2_bzDecompressInit failed");
  std::unique_ptr<bz_stream, decltype(&BZ2_bzDecompressEnd)> guard(&stream, BZ2_bzDecompressEnd);
  InputPieces input(in);
  std::string output(kPieceSize, '\0');
  for (;;) {
    auto piece = input.refill(stream.avail_in);
    if (!piece) return pass_on(piece);
    if (!piece->empty()) {
      stream.next_in = const_cast<char*>(piece->data());
      stream.avail_in = static_cast<unsigned>(piece->size());
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<unsigned>(output.size());
    int status = BZ2_bzDecompress(&stream);
    std::size_t produced = output.size() - stream.avail_out;
    if (produced > 0) {
      if (auto written = out(std::string_view(output.data(), produced)); !written) return written;
    }
    if (status == BZ_STREAM_END) return {};
    if (status != BZ_OK) return fail("invalid bzip2 data (error " + std::to_string(status) + ")");
    if (input.finished() && stream.avail_in == 0 && produced == 0) return fail(truncated());
  }
}

namespace {

// Runs a liblzma decoder over the rest of the input. `may_end_without_marker`: an LZMA1 stream
// in a ZIP may simply stop at the entry's end; the size and CRC checks judge it then.
Result<void> run_lzma(lzma_stream& stream, InputPieces& input, const ByteSink& out,
                      const char* what, bool may_end_without_marker) {
  std::string output(kPieceSize, '\0');
  for (;;) {
    auto piece = input.refill(stream.avail_in);
    if (!piece) return pass_on(piece);
    if (!piece->empty()) {
      stream.next_in = reinterpret_cast<const uint8_t*>(piece->data());
      stream.avail_in = piece->size();
    }
    stream.next_out = reinterpret_cast<uint8_t*>(output.data());
    stream.avail_out = output.size();
    bool at_end = input.finished() && stream.avail_in == 0;
    lzma_ret status =
        lzma_code(&stream, at_end && !may_end_without_marker ? LZMA_FINISH : LZMA_RUN);
    std::size_t produced = output.size() - stream.avail_out;
    if (produced > 0) {
      if (auto written = out(std::string_view(output.data(), produced)); !written) return written;
    }
    if (status == LZMA_STREAM_END) return {};
    if (status == LZMA_MEMLIMIT_ERROR) return fail(too_much_memory(what));
    if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
      return fail(std::string("invalid ") + what + " data (error " + std::to_string(status) + ")");
    }
    if (at_end && produced == 0) {
      if (may_end_without_marker) return {};
      return fail(truncated());
    }
  }
}

}  // namespace

Result<void> decode_lzma(Source& in, const ByteSink& out) {
  // The ZIP form: version (2 bytes), properties size (2 bytes, 5), then LZMA1 properties and
  // the raw stream, which ends with an end marker or at the declared size.
  std::string header;
  InputPieces input(in);
  std::string_view rest;
  while (header.size() < 9) {
    auto piece = input.refill(0);
    if (!piece) return pass_on(piece);
    if (piece->empty()) return fail(truncated());
    std::size_t take = std::min<std::size_t>(9 - header.size(), piece->size());
    header.append(piece->substr(0, take));
    rest = piece->substr(take);
  }
  std::size_t properties_size =
      static_cast<unsigned char>(header[2]) | (static_cast<unsigned char>(header[3]) << 8);
  if (properties_size != 5) return fail("invalid LZMA header");

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const uint8_t*>(header.data() + 4), 5) != LZMA_OK) {
    return fail("invalid LZMA properties");
  }
  if (lzma_raw_decoder_memusage(filters) > kLongestDecoderMemory) {
    free(filters[0].options);
    return fail(too_much_memory("LZMA"));
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret status = lzma_raw_decoder(&stream, filters);
  free(filters[0].options);
  if (status != LZMA_OK) return fail("lzma_raw_decoder failed");
  std::unique_ptr<lzma_stream, decltype(&lzma_end)> guard(&stream, lzma_end);
  stream.next_in = reinterpret_cast<const uint8_t*>(rest.data());
  stream.avail_in = rest.size();

  return run_lzma(stream, input, out, "LZMA", true);
}

Result<void> decode_xz(Source& in, const ByteSink& out) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, kLongestDecoderMemory, LZMA_CONCATENATED) != LZMA_OK)
    return fail("lzma_stream_decoder failed");
  std::unique_ptr<lzma_stream, decltype(&lzma_end)> guard(&stream, lzma_end);
  InputPieces input(in);
  return run_lzma(stream, input, out, "XZ", false);
}

Result<void> decode_zstd(Source& in, const ByteSink& out) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                    ZSTD_freeDStream);
  if (!stream) return fail("ZSTD_createDStream failed");
  // Its default limit on the window (128 MiB) already bounds what a frame can ask for.
  std::string output(std::max(ZSTD_DStreamOutSize(), kPieceSize), '\0');
  std::size_t hint = 1;  // 0 once a frame is decoded and flushed whole
  for (;;) {
    auto piece = in.next();
    if (!piece) return pass_on(piece);
    if (piece->empty()) return hint == 0 ? Result<void>() : fail(truncated());
    ZSTD_inBuffer input{piece->data(), piece->size(), 0};
    bool more_waiting = false;
    // Go on while input is left, or while a full output buffer may hold back more. A frame that
    // ended exactly at the buffer's end says so (0): calling again would start a new frame.
    while (input.pos < input.size || more_waiting) {
      ZSTD_outBuffer buffer{output.data(), output.size(), 0};
      hint = ZSTD_decompressStream(stream.get(), &buffer, &input);
      if (ZSTD_isError(hint))
        return fail(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(hint));
      if (buffer.pos > 0) {
        if (auto written = out(std::string_view(output.data(), buffer.pos)); !written)
          return written;
      }
      more_waiting = buffer.pos == buffer.size && hint != 0;
    }
  }
}

}  // namespace zip
