/*
 * Decides which SHA-256 a download must match before it starts. A checksum given by the caller is
 * normalized and used without any request; otherwise the listing beside the download is fetched,
 * and its outcome is sorted into found, absent, unreachable or failed. The resolver turns that
 * outcome into a checksum, an empty result or an error, depending on whether the caller accepts an
 * unverified download.
 */
#include "agent/artifact/sidecar.hpp"

#include "agent/activity_log.hpp"
#include "agent/artifact/checksum.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

// Absent means the server answered and publishes no checksum; Unreachable means no answer came, so
// nothing is known. The resolver reports the two differently.
enum class SidecarOutcome { Found, Absent, Unreachable, Failed };

struct Sidecar {
  SidecarOutcome outcome;
  std::string checksum;          // when found
  // Also set when the outcome is Unreachable: the resolver dereferences it for both outcomes, so
  // each such return must fill it.
  std::optional<Error> failure;  // when failed
};

// A checksum listing is small; a server that sends more is not allowed to fill the memory.
constexpr std::size_t kLongestSidecar = 1 << 20;

Sidecar fetch_sidecar(const std::string& url, std::chrono::milliseconds timeout) {
  // A listing is small: a server that drips it must not hold the download up for ever.
  auto client = build_http_client(timeout, HttpPolicy{.overall_deadline = true});
  if (!client) return {SidecarOutcome::Failed, "", std::move(client).error()};
  auto response = client->get(url, kLongestSidecar);
  if (!response) {
    HttpFailure& failure = response.error();
    switch (failure.kind) {
      case HttpFailureKind::Connect:
      case HttpFailureKind::Timeout:
        // No answer at all says nothing of whether a checksum is published.
        return {SidecarOutcome::Unreachable, "", std::move(failure.error).context("GET " + url)};
      case HttpFailureKind::Body:
        return {SidecarOutcome::Failed, "", std::move(failure.error).context("read " + url)};
      default:
        return {SidecarOutcome::Failed, "", std::move(failure.error).context("GET " + url)};
    }
  }
  // Only 404 counts as absent. A 403 or 500 becomes a failure below, since a checksum may still
  // exist behind it.
  if (response->status == 404) return {SidecarOutcome::Absent};
  if (response->status >= 400 && response->status <= 599) {
    return {SidecarOutcome::Failed, "", http_status_error(response->status).context("GET " + url)};
  }
  // The parser checks this too; testing here first lets the error name the URL that was read.
  if (!is_valid_utf8(response->body)) {
    return {SidecarOutcome::Failed, "",
            Error("stream did not contain valid UTF-8").context("read " + url)};
  }
  auto checksum = checksum_from_sidecar(response->body);
  if (!checksum) return {SidecarOutcome::Failed, "", std::move(checksum).error()};
  // The outer result tells whether parsing worked, the inner optional whether the body held a
  // token at all.
  if (!*checksum) return {SidecarOutcome::Absent};
  return {SidecarOutcome::Found, **checksum};
}

}  // namespace

Result<std::optional<std::string>> checksum_from_sidecar(std::string_view body) {
  if (!is_valid_utf8(body)) return fail("stream did not contain valid UTF-8");
  // Only the first token counts, so a listing of the form "hash  filename" works and the rest of
  // the body is ignored.
  std::string_view token = first_token(body);
  if (token.empty()) return std::optional<std::string>();
  auto checksum = normalize_sha256(token);
  if (!checksum) return pass_on(checksum);
  return std::optional<std::string>(std::move(*checksum));
}

Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, HttpPolicy policy) {
  auto client = HttpClient::build(timeout, policy);
  if (!client) return with_context(std::move(client), "build http client");
  return client;
}

std::string sidecar_url(std::string_view url) {
  // Without "?" or "#" the search gives npos and the whole URL is kept. "a.iso?x=1" becomes
  // "a.iso.sha256".
  return std::string(url.substr(0, url.find_first_of("?#"))) + ".sha256";
}

Result<std::optional<std::string>> resolve_expected_sha256(
    const std::optional<std::string>& explicit_sha256, std::string_view url, bool allow_unverified,
    std::chrono::milliseconds timeout, bool* unreachable) {
  // Cleared first, so the early returns below never leave an old value behind.
  if (unreachable != nullptr) *unreachable = false;
  if (explicit_sha256) {
    auto checksum = normalize_sha256(*explicit_sha256);
    // A malformed explicit checksum fails even when unverified downloads are allowed; the sidecar
    // is not tried instead.
    if (!checksum) return pass_on(checksum);
    return std::optional<std::string>(*checksum);
  }
  Sidecar sidecar = fetch_sidecar(sidecar_url(url), timeout);
  switch (sidecar.outcome) {
    case SidecarOutcome::Found:
      return std::optional<std::string>(sidecar.checksum);
    case SidecarOutcome::Absent:
      if (allow_unverified) return std::optional<std::string>();
      return fail(Error("refusing unverified download from " + std::string(url) +
                            ": pass sha256 or publish " + std::string(url) + ".sha256",
                        ErrorKind::NoChecksum));
    case SidecarOutcome::Unreachable:
      // Set before the choice below, so it is true even when the call then succeeds without a
      // checksum.
      if (unreachable != nullptr) *unreachable = true;
      [[fallthrough]];
    case SidecarOutcome::Failed:
      // This covers a listing whose first token is no checksum as well as network and HTTP errors.
      if (allow_unverified) {
        // Only a warning, and only in the log: the caller asked to go on without a checksum.
        (void)append_log("warning: checksum sidecar unavailable for " + std::string(url) + ": " +
                         sidecar.failure->render());
        return std::optional<std::string>();
      }
      return fail(std::move(*sidecar.failure)
                      .context("fetch checksum sidecar for " + std::string(url) +
                               "; pass sha256 explicitly"));
  }
  // Each outcome above returns, so this only gives the function a value after the switch.
  return std::optional<std::string>();
}
