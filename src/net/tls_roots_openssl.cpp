#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <climits>

#include "net/tls_roots.hpp"

namespace {

// Adds every certificate of `pem` to `store`. False when there is none, or when one is damaged:
// a set that is not whole is refused, as curl refuses a damaged bundle.
bool add_roots(X509_STORE* store, std::string_view pem) {
  if (pem.size() > INT_MAX) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  int added = 0;
  bool damaged = false;
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    damaged = X509_STORE_add_cert(store, certificate) != 1;
    X509_free(certificate);
    if (damaged) break;
    ++added;
  }
  // The reading ends with "no start line" at the end of the text, and otherwise on damage.
  unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
    damaged = true;
  ERR_clear_error();
  BIO_free(bio);
  return added > 0 && !damaged;
}

// curl calls this for each TLS context it sets up, before the handshake.
CURLcode add_roots_to_context(CURL*, void* context, void* roots) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  return add_roots(store, *static_cast<const std::string_view*>(roots)) ? CURLE_OK
                                                                        : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

CURLcode use_roots(CURL* curl, const std::string_view* roots) {
  if (CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_roots_to_context))
    return code;
  return curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, roots);
}
