#pragma once

#include <curl/curl.h>

#include <string_view>

// Makes `roots` (PEM text) the certificates a transfer on `curl` trusts. `roots` must outlive
// the handle's transfers. Over OpenSSL they are read into the connection's store only when it
// speaks TLS, so a plain HTTP exchange neither copies nor touches them; over Schannel curl
// takes them as a blob.
CURLcode use_roots(CURL* curl, const std::string_view* roots);
