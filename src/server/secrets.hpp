#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

// Tokens and passwords: made from the system's cryptographic source, kept only as hashes.
namespace secrets {

// Must run once before the rest (libsodium's own start).
Result<void> start();

// 32 random bytes as 64 hex digits: a device token or an API token, shown once.
std::string new_token();
// What is stored of a token: its SHA-256, in hex. Tokens are random: no slow hash is needed.
std::string token_hash(std::string_view token);

// A password as Argon2id keeps it (libsodium's crypto_pwhash_str), and its check.
Result<std::string> hash_password(std::string_view password);
bool password_matches(const std::string& stored, std::string_view password);

// A random order code: `length` characters from an alphabet without look-alikes (no 0/O, 1/I/L).
std::string new_order_code(std::size_t length = 12);

}  // namespace secrets
