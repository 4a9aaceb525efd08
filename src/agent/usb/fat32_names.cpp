/*
 * Turns names and times into the 32-byte records of a FAT32 directory. A name is first put through
 * check_fat_name; written_name then picks its short form and says whether a long name must go with
 * it. If so, long_name_entries makes the records that precede the short one, tied to it by
 * short_name_checksum, and short_entry makes the short one. Nothing is kept between calls: the
 * caller holds the set of short names used in a directory and adds to it.
 */
#include "agent/usb/fat32_names.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace usb {
namespace {

// A code point beyond FFFF becomes two units: U+1F600 leaves F600, which gives D83D and DE00. It
// therefore counts twice towards the 255 units a name may have.
std::u16string utf16(std::string_view name) {
  std::u16string out;
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = next_code_point(name, at);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Characters a short name may hold besides capitals and digits.
bool short_name_symbol(char c) {
  return std::string_view("$%'-_@~`!(){}^#&").find(c) != std::string_view::npos;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string folded_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = upper(c);
  return out;
}

namespace {

// A part (base or extension) that fits a short name as it is: all of one case.
bool fits_short(std::string_view part, std::size_t most, bool& lower) {
  if (part.empty() || part.size() > most) return false;
  bool any_lower = false, any_upper = false;
  for (char c : part) {
    if (is_lower(c)) {
      any_lower = true;
    } else if (is_upper(c)) {
      any_upper = true;
    } else if (!(c >= '0' && c <= '9') && !short_name_symbol(c)) {
      return false;
    }
  }
  // Byte 12 has one case mark for the whole part, so "Boot" cannot be told from "BOOT" by it and
  // needs a long name. `lower` is set only when the part fits.
  if (any_lower && any_upper) return false;
  lower = any_lower;
  return true;
}

// The characters of `part` a short name keeps: capitals, digits and the allowed symbols;
// others become "_", blanks and dots go.
std::string short_form(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == ' ' || c == '.') continue;
    char u = upper(c);
    // This goes byte by byte, so a letter of two UTF-8 bytes becomes two underscores.
    out += (is_upper(u) || (u >= '0' && u <= '9') || short_name_symbol(u)) ? u : '_';
  }
  return out;
}

ShortName blank_name() {
  ShortName name;
  name.fill(' ');
  return name;
}

void put16(DirectoryEntry& entry, std::size_t at, std::uint16_t value) {
  entry[at] = static_cast<std::uint8_t>(value);
  entry[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

Result<void> check_fat_name(std::string_view name) {
  if (!is_valid_utf8(name)) return fail("a name that is not valid text");
  if (name.empty() || name == "." || name == "..")
    return fail("\"" + std::string(name) + "\" is no name for a file");
  for (char c : name) {
    // Without the cast, bytes from 0x80 on would be negative where char is signed, and every name
    // with a letter outside ASCII would be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
      return fail("\"" + std::string(name) + "\" holds a character FAT32 names cannot");
  }
  if (name.back() == '.' || name.back() == ' ')
    return fail("\"" + std::string(name) + "\" ends in a dot or a blank, which FAT32 drops");
  if (utf16(name).size() > kLongestName)
    return fail("\"" + std::string(name) + "\" is longer than FAT32's 255 characters");
  return {};
}

WrittenName written_name(std::string_view name, const std::set<ShortName>& taken) {
  WrittenName written;
  written.short_name = blank_name();
  std::size_t dot = name.rfind('.');
  // A dot in first place starts no extension: ".profile" is all base, does not fit because of its
  // dot, and becomes "PROFIL~1" with a long name.
  std::string_view base = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
  bool base_lower = false, extension_lower = false;
  bool exact = fits_short(base, 8, base_lower) &&
               (extension.empty() || fits_short(extension, 3, extension_lower)) &&
               base.find('.') == std::string_view::npos;
  if (exact) {
    for (std::size_t i = 0; i < base.size(); ++i) written.short_name[i] = upper(base[i]);
    for (std::size_t i = 0; i < extension.size(); ++i)
      written.short_name[8 + i] = upper(extension[i]);
    // Even a name that fits can be taken, by one made up earlier for a sibling ("INSTAL~1"); it
    // then gets a made-up name too.
    if (taken.count(written.short_name) == 0) {
      written.case_marks = static_cast<std::uint8_t>((base_lower ? kLowerCaseBase : 0) |
                                                     (extension_lower ? kLowerCaseExtension : 0));
      return written;
    }
  }
  // A made-up short name, "NAME~1.EXT", and the long name before it.
  written.needs_long_name = true;
  std::string stem = short_form(base);
  if (stem.empty()) stem = "_";
  std::string tail = short_form(extension).substr(0, 3);
  for (unsigned n = 1;; ++n) {
    std::string mark = "~" + std::to_string(n);
    // The stem gives way to the mark so that both fit 8 characters: "Installer" gives "INSTAL~1",
    // and from ~10 on "INSTA~10".
    std::string kept = stem.substr(0, 8 - mark.size()) + mark;
    ShortName candidate = blank_name();
    std::copy(kept.begin(), kept.end(), candidate.begin());
    std::copy(tail.begin(), tail.end(), candidate.begin() + 8);
    if (taken.count(candidate) == 0) {
      written.short_name = candidate;
      return written;
    }
  }
}

std::uint8_t short_name_checksum(const ShortName& name) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit before each byte is added. All 11 bytes count, the padding
  // blanks too.
  for (char c : name)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
  return sum;
}

std::vector<DirectoryEntry> long_name_entries(std::string_view name, std::uint8_t checksum) {
  std::u16string units = utf16(name);
  std::size_t count = (units.size() + 12) / 13;
  // The name ends with a zero unit when it does not fill its last entry; the rest is FFFF.
  units.push_back(0);
  // With exactly 13 units count is 1, and this cuts the zero just added off again; with 14 it is
  // 2, and the zero is followed by 11 units of FFFF.
  units.resize(count * 13, 0xFFFF);
  std::vector<DirectoryEntry> entries;
  for (std::size_t part = count; part-- > 0;) {
    DirectoryEntry entry{};
    // Parts are numbered from 1, and 0x40 marks the name's last part, which is written first.
    entry[0] = static_cast<std::uint8_t>((part + 1) | (part + 1 == count ? 0x40 : 0));
    entry[11] = kAttributeLongName;
    entry[13] = checksum;
    constexpr std::size_t kPlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) put16(entry, kPlaces[i], units[part * 13 + i]);
    entries.push_back(entry);
  }
  return entries;
}

std::uint32_t dos_date_time(int year, int month, int day, int hour, int minute, int second) {
  // The year has 7 bits, hence 1980 to 2107; the other fields are not clamped and must be in
  // range. Seconds are halved to fit 5 bits: 2024-03-05 14:30:20 gives date 5865 and time 73CA, in
  // hex.
  year = std::clamp(year, 1980, 2107);
  std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

DirectoryEntry short_entry(const ShortName& name, std::uint8_t attributes, std::uint8_t case_marks,
                           std::uint32_t first_cluster, std::uint32_t size, std::uint32_t when) {
  DirectoryEntry entry{};
  std::copy(name.begin(), name.end(), entry.begin());
  entry[11] = attributes;
  entry[12] = case_marks;
  auto time = static_cast<std::uint16_t>(when);
  auto date = static_cast<std::uint16_t>(when >> 16);
  put16(entry, 14, time);  // made
  put16(entry, 16, date);
  put16(entry, 18, date);  // last read
  // The cluster number is split, its high half here and its low half at 26.
  put16(entry, 20, static_cast<std::uint16_t>(first_cluster >> 16));
  put16(entry, 22, time);  // last written
  put16(entry, 24, date);
  put16(entry, 26, static_cast<std::uint16_t>(first_cluster));
  for (std::size_t i = 0; i < 4; ++i) entry[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return entry;
}

}  // namespace usb
