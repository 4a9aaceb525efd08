/*
 * Writes a partial download's record as JSON, reads it back, and picks the validator that goes
 * into it. record_json and parse_record are two sides of one format, so a new field has to be
 * added to both and to kFields. The validator passes the same header check when it is taken from a
 * response and when it is read from the disk, so an altered record cannot slip a line break into a
 * request.
 */
#include "agent/artifact/partial_record.hpp"

#include <array>

#include "common/json.hpp"

namespace {

// A value that goes back into a request's header: one line, nothing a proxy could read as
// another header.
bool fits_in_header(std::string_view value) {
  if (value.empty() || value.size() > 1024) return false;
  for (char c : value) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass for a control character
    // without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

Result<std::uint64_t> unsigned_field(const Json& object, const char* key) {
  // Refuses -1, 1.5 and a quoted "10" alike; a negative number converted to unsigned would become
  // a huge length or offset.
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned())
    return fail(std::string("`") + key + "` is not a whole number");
  return found->get<std::uint64_t>();
}

}  // namespace

std::string record_json(const PartialRecord& record) {
  OrderedJson ranges = OrderedJson::array();
  // Cut to the limit that parse_record enforces: a longer list would be refused on reading, and
  // the whole record with it.
  ByteRanges kept = record.ranges.first(kMostRecordedRanges);
  for (const ByteRanges::Range& range : kept.ranges()) {
    ranges.push_back(OrderedJson::array({range.begin, range.end}));
  }
  OrderedJson json = {
      {"url", record.url},
      {"sha256", record.sha256.empty() ? OrderedJson(nullptr) : OrderedJson(record.sha256)},
      {"length", record.length},
      {"validator", record.validator},
      {"ranges", std::move(ranges)},
      {"origin", record.origin},
  };
  return to_pretty_json(json) + "\n";
}

Result<PartialRecord> parse_record(std::string_view text) {
  if (text.size() > kLargestRecord) return fail("record is too long");
  static constexpr std::array<std::string_view, 6> kFields = {"url",       "sha256", "length",
                                                              "validator", "ranges", "origin"};
  auto json = parse_record_json(text, kFields);
  if (!json) return pass_on(json);
  auto fields = JsonFields::of(*json);
  if (!fields) return pass_on(fields);
  PartialRecord record;
  auto url = fields->required_string("url");
  if (!url) return pass_on(url);
  record.url = *url;
  auto sha256 = fields->optional_string("sha256");
  if (!sha256) return pass_on(sha256);
  record.sha256 = sha256->value_or("");
  auto validator = fields->required_string("validator");
  if (!validator) return pass_on(validator);
  // An empty validator fails here too, so a record written when validator_of found nothing cannot
  // be resumed from.
  if (!fits_in_header(*validator)) return fail("`validator` cannot be sent back");
  record.validator = *validator;
  auto origin = fields->optional_string("origin");  // older records have none
  if (!origin) return pass_on(origin);
  record.origin = origin->value_or("");
  // Read before the ranges, which are checked against it.
  auto length = unsigned_field(*json, "length");
  if (!length) return pass_on(length);
  record.length = *length;

  auto ranges = json->find("ranges");
  if (ranges == json->end() || !ranges->is_array()) return fail("`ranges` is not a list");
  if (ranges->size() > kMostRecordedRanges) return fail("`ranges` is too long");
  for (const Json& range : *ranges) {
    if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() ||
        !range[1].is_number_unsigned()) {
      return fail("`ranges` holds something other than [begin, end]");
    }
    auto begin = range[0].get<std::uint64_t>(), end = range[1].get<std::uint64_t>();
    // Ranges are half-open: with a length of 100, [0, 100] passes, while [50, 50] is empty and
    // [90, 101] runs past the end.
    if (begin >= end || end > record.length) return fail("`ranges` holds a range outside the file");
    record.ranges.add(begin, end);
  }
  return record;
}

std::string validator_of(const HttpHead& head) {
  // A weak ETag may not be used in If-Range.
  if (!head.etag.starts_with("W/") && fits_in_header(head.etag)) return head.etag;
  // Reached when the ETag is weak, missing or unfit for a header: W/"a" beside a usable
  // Last-Modified gives the latter.
  if (fits_in_header(head.last_modified)) return head.last_modified;
  return "";
}
