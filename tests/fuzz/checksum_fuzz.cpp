// Checksums from users and sidecars, a server's Content-Range, and the text helpers every log
// line goes through.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/artifact/checksum.hpp"
#include "agent/artifact/sidecar.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto checksum = normalize_sha256(text)) {
    if (checksum->size() != 64 ||
        checksum->find_first_not_of("0123456789abcdef") != std::string::npos)
      std::abort();
  }
  // What a host sends is quoted in part: an error stays small whatever it is.
  if (auto sidecar = checksum_from_sidecar(text); !sidecar && sidecar.error().render().size() > 512)
    std::abort();
  if (auto checksum = normalize_sha256(text); !checksum && checksum.error().render().size() > 512)
    std::abort();
  if (quote_excerpt(text).size() > 4 * kLongestQuote + 3 || !is_valid_utf8(quote_excerpt(text)))
    std::abort();
  if (auto range = parse_content_range(text)) {
    if (range->first > range->last || range->last >= range->total) std::abort();
  }
  std::string line = one_line(text);
  if (!is_valid_utf8(line) || line.find('\n') != std::string::npos) std::abort();
  if (!is_valid_utf8(lossy_utf8(text))) std::abort();
  (void)trim_unicode_space(lossy_utf8(text));
  return 0;
}
