#include "server/web/html.hpp"

#include <ctime>

namespace web {

std::string escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string time_ago(std::int64_t then_ms, std::int64_t now_ms) {
  if (then_ms <= 0) return "从未";
  std::int64_t seconds = std::max<std::int64_t>(0, (now_ms - then_ms) / 1000);
  if (seconds < 60) return "刚刚";
  if (seconds < 3600) return std::to_string(seconds / 60) + " 分钟前";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " 小时前";
  return std::to_string(seconds / 86400) + " 天前";
}

std::string utc_time(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

}  // namespace web
