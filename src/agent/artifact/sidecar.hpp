#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "net/http_client.hpp"

// How long fetching a checksum listing may wait for its head, and for each read.
inline constexpr std::chrono::seconds kSidecarTimeout{30};

// A client for one operation; fails with "build http client" over the client's error.
Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, HttpPolicy policy = {});

// Where the checksum of `url` is published: the URL cut before its first "?" or "#", plus
// ".sha256".
std::string sidecar_url(std::string_view url);

// The checksum a sidecar's body publishes: its first token, normalized; nullopt when the body
// holds no token (an empty sidecar counts as none). Fails on a body that is not UTF-8
// ("stream did not contain valid UTF-8") or a token that is no checksum.
Result<std::optional<std::string>> checksum_from_sidecar(std::string_view body);

// The checksum a download must have, decided before any byte is fetched: the explicit one
// (normalized), else the one the sidecar publishes. A sidecar that is absent (404, empty),
// broken, or whose server cannot be reached (no connection, a time-out) refuses the download,
// unless `allow_unverified`: then the result is nothing, and a broken or unreachable sidecar
// leaves a warning in the activity log. `unreachable`, when given, says whether the failure
// was that the server could not be reached.
Result<std::optional<std::string>> resolve_expected_sha256(
    const std::optional<std::string>& explicit_sha256, std::string_view url, bool allow_unverified,
    std::chrono::milliseconds timeout = kSidecarTimeout, bool* unreachable = nullptr);
