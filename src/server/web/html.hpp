#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text into HTML: everything from outside goes through escape, in text and in attributes.
namespace web {

std::string escape(std::string_view text);

// "刚刚", "3 分钟前", "2 小时前", "5 天前"; "从未" for none.
std::string time_ago(std::int64_t then_ms, std::int64_t now_ms);
// "2027-01-04 08:33:26 UTC".
std::string utc_time(std::int64_t ms);

}  // namespace web
