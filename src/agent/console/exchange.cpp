#include "agent/console/exchange.hpp"

#include "wire/redaction.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace console {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string console_base(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::string answer_excerpt(std::string_view text) {
  std::string clean = wire::redact_device_tokens(lossy_utf8(text));
  if (clean.size() <= kLongestExcerpt) return clean;
  std::size_t cut = kLongestExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  return clean.substr(0, cut) + "… (cut; " + std::to_string(text.size()) + " bytes in all)";
}

Result<std::string> exchange(const Exchange& exchange) {
  // The token this request carries is kept out of whatever quotes the answer.
  if (auto token = exchange.body.find(wire::kDeviceTokenKey);
      token != exchange.body.end() && token->is_string())
    wire::remember_device_token(token->get_ref<const std::string&>());
  auto client = HttpClient::build(
      exchange.timeout, HttpPolicy{.overall_deadline = true, .same_origin_redirects = true});
  if (!client) return pass_on(client);
  auto answer = client->post_json(exchange.url, to_compact_json(exchange.body), kLongestAnswer,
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
