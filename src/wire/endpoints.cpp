#include "wire/endpoints.hpp"

namespace wire {
namespace {

constexpr std::string_view kAckAfter = "/ack";

}  // namespace

std::string ack_path(std::string_view command_id) {
  return std::string(kAckPathPrefix) + path_segment(command_id) + std::string(kAckAfter);
}

std::optional<std::string> command_id_of_ack_path(std::string_view decoded_path) {
  if (!decoded_path.starts_with(kAckPathPrefix) || !decoded_path.ends_with(kAckAfter) ||
      decoded_path.size() <= kAckPathPrefix.size() + kAckAfter.size())
    return std::nullopt;
  decoded_path.remove_prefix(kAckPathPrefix.size());
  decoded_path.remove_suffix(kAckAfter.size());
  return std::string(decoded_path);
}

std::string ack_path_pattern() {
  return std::string(kAckPathPrefix) + R"(([\s\S]+))" + std::string(kAckAfter);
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

}  // namespace wire
