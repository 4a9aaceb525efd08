#include "server/secrets.hpp"

#include <sodium.h>

#include "common/sha256.hpp"
#include "common/text.hpp"

namespace secrets {

Result<void> start() {
  if (sodium_init() < 0) return fail("libsodium cannot start: no random source");
  return {};
}

std::string new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = to_hex(bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

std::string token_hash(std::string_view token) { return Sha256::hex(token); }

Result<std::string> hash_password(std::string_view password) {
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(stored, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return fail("out of memory hashing the password");
  return std::string(stored);
}

bool password_matches(const std::string& stored, std::string_view password) {
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string new_order_code(std::size_t length) {
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  std::string code;
  for (std::size_t i = 0; i < length; ++i)
    code += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return code;
}

}  // namespace secrets
