#include "agent/console/exchange.hpp"

namespace console {

std::string console_base(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::string path_segment(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string segment;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '~';
    if (plain) {
      segment += c;
    } else {
      segment += '%';
      segment += hex[byte >> 4];
      segment += hex[byte & 0xF];
    }
  }
  return segment;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

HttpResult<HttpResponse> post(const std::string& url, const Json& body,
                              std::chrono::milliseconds timeout) {
  auto client = HttpClient::build(timeout);
  // Unlike a download, a console exchange adds no context of its own to this.
  if (!client)
    return std::unexpected(HttpFailure{HttpFailureKind::Build, std::move(client).error()});
  return client->post_json(url, to_compact_json(body));
}

long answered_status(const HttpResult<HttpResponse>& answer) {
  if (answer) return answer->status;
  return answer.error().kind == HttpFailureKind::Body ? answer.error().status : 0;
}

std::string rejection_text(const HttpResult<HttpResponse>& answer) {
  return answer ? answer->body : "";
}

}  // namespace console
