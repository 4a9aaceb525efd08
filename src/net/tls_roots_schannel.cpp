/*
 * Gives curl the root certificates as a blob it does not copy.
 */
#include "net/tls_roots.hpp"

CURLcode use_roots(CURL* curl, const std::string_view* roots) {
  curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}
