#pragma once

#include <string>
#include <string_view>

// Device tokens kept out of everything that quotes a console's answer (messages, records, the
// log): found by what the answer means, however it spells them.
namespace wire {

// The key that carries a device token, in requests and answers alike.
inline constexpr std::string_view kDeviceTokenKey = "device_token";

// `text` with the value of every "device_token" key replaced by "[redacted]". JSON is read as
// JSON: a key spelled with escapes ("device\u005ftoken") counts, at any depth, and so does JSON
// quoted inside a string; an answer written the plain way keeps its spelling. Text that is not
// JSON (cut short, an HTML page, a query) is searched as written and with its JSON escapes
// undone.
std::string redact_device_tokens(std::string_view text);

// Remembers `token` as this agent's device token (from its configuration, or an answer that
// names one): from then on redact_device_tokens replaces it wherever it appears, whatever the
// text spells around it (XML, an HTML table, another key). Tokens shorter than
// kShortestRemembered characters are not remembered: they could stand for any text.
inline constexpr std::size_t kShortestRemembered = 8;
void remember_device_token(std::string_view token);

// `text` with its JSON string escapes undone (\" \\ \/ \b \f \n \r \t \uXXXX); an escape that
// is not valid stays as it is.
std::string undo_json_escapes(std::string_view text);

}  // namespace wire
