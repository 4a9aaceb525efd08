#include "agent/console/exchange.hpp"

#include "common/http_client.hpp"
#include "common/text.hpp"

namespace console {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips blanks and the quoting a key may carry around it in JSON, HTML or a query.
std::size_t skip_quoting(std::string_view text, std::size_t at) {
  for (;;) {
    if (at < text.size() && (is_space(text[at]) || text[at] == '"' || text[at] == '\'')) {
      ++at;
    } else if (text.substr(at).starts_with("&quot;")) {
      at += 6;
    } else if (text.substr(at).starts_with("\\\"")) {
      at += 2;
    } else {
      return at;
    }
  }
}

// Where the value that starts at `at` ends: a JSON string runs to its closing quote, anything
// else to the first character that cannot be part of a token.
std::size_t value_end(std::string_view text, std::size_t at, bool json_string) {
  if (json_string) {
    for (std::size_t i = at; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i;
      }
    }
    return text.size();
  }
  std::size_t end = at;
  while (end < text.size() && !is_space(text[end]) &&
         std::string_view("\"'\\&,;}<>").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end;
}

std::string redact_device_tokens(std::string_view text) {
  static constexpr std::string_view kKey = "device_token";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t found = text.find(kKey); found != std::string_view::npos;
       found = text.find(kKey, found + kKey.size())) {
    std::size_t at = skip_quoting(text, found + kKey.size());
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) continue;
    std::size_t opening = at + 1;
    while (opening < text.size() && is_space(text[opening])) ++opening;
    bool json_string = opening < text.size() && text[opening] == '"';
    std::size_t start = skip_quoting(text, opening);
    std::size_t end = value_end(text, start, json_string);
    if (end == start || text.substr(start, end - start) == "null") continue;
    out.append(text.substr(copied, start - copied));
    out += "[redacted]";
    copied = end;
    found = end - kKey.size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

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

std::string answer_excerpt(std::string_view text) {
  std::string clean = redact_device_tokens(lossy_utf8(text));
  if (clean.size() <= kLongestExcerpt) return clean;
  std::size_t cut = kLongestExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  return clean.substr(0, cut) + "… (cut; " + std::to_string(text.size()) + " bytes in all)";
}

Result<std::string> exchange(const Exchange& exchange) {
  auto client = HttpClient::build(
      exchange.timeout, HttpPolicy{.overall_deadline = true, .same_origin_redirects = true});
  if (!client) return pass_on(client);
  auto answer =
      client->post_json(exchange.url, to_compact_json(exchange.body), kLongestAnswer,
                        exchange.reads_answer ? SuccessBody::Read : SuccessBody::Skip);
  if (answer && is_success(answer->status)) return std::move(answer->body);
  if (answer) return fail(exchange.rejection(answer->status, answer_excerpt(answer->body)));

  HttpFailure& failure = answer.error();
  if (failure.kind != HttpFailureKind::Body) {
    if (!exchange.names_address) return fail(std::move(failure.error));
    return fail(std::move(failure.error).context("POST " + exchange.url));
  }
  // The head arrived; its body did not.
  if (!is_success(failure.status)) return fail(exchange.rejection(failure.status, ""));
  if (exchange.unreadable_answer_context.empty()) return fail(std::move(failure.error));
  return fail(std::move(failure.error).context(exchange.unreadable_answer_context));
}

}  // namespace console
