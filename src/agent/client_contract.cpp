/*
 * Turns the agent's reports into JSON and back, so that both ends of the exchange share one set of
 * keys and names. The writers return just the inner object of a section. Most readers take the
 * whole report, find their section by its key and return none when it is missing or not an object.
 * Inside a section they are lenient: number_at and flag_at replace a missing or mistyped value
 * with a default. Enums travel as names looked up in tables that serve both directions, and a name
 * no table knows falls to a value chosen per enum. Nothing here keeps state between calls.
 */
#include "agent/client_contract.hpp"

#include <algorithm>

#include "common/json.hpp"

namespace {

// Accepts only a JSON number held as unsigned: 12 reads as 12, while -1, 1.5, "12" and a missing
// key all read as 0. A caller that must tell absent from zero has to test the value itself, as
// progress_from does for "total".
std::uint64_t number_at(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// The fallback covers a missing key and also a value of another type, so 1 or "true" does not
// count as true. Each caller passes the answer it wants when the sender said nothing usable.
bool flag_at(const Json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace

namespace {

// Read in both directions, so a kind added here can be written and read at once. Kind and name
// must each stay unique, because both lookups stop at the first match. Unspecified has no row,
// which is how it stays off the wire.
constexpr std::pair<ErrorKind, std::string_view> kKindNames[] = {
    {ErrorKind::Network, "network"},
    {ErrorKind::ServerRefused, "server_refused"},
    {ErrorKind::ChecksumMismatch, "checksum_mismatch"},
    {ErrorKind::NoChecksum, "no_checksum"},
    {ErrorKind::DiskFull, "disk_full"},
    {ErrorKind::NoPeSource, "no_pe_source"},
    {ErrorKind::NoBackupDestination, "no_backup_destination"},
    {ErrorKind::EditionMissing, "edition_missing"},
    {ErrorKind::MachineUnfit, "machine_unfit"},
    {ErrorKind::NotRestarted, "not_restarted"},
    {ErrorKind::Crashed, "crashed"},
    {ErrorKind::Stopped, "stopped"},
    {ErrorKind::DiskTooSmall, "disk_too_small"},
    {ErrorKind::DiskChanged, "disk_changed"},
    {ErrorKind::Unfinished, "unfinished"},
    {ErrorKind::PartOfSplitImage, "part_of_split_image"},
};

}  // namespace

// None means the kind has no row in the table, as with Unspecified. failure_json then leaves out
// the "failure" key instead of writing a made-up name.
std::optional<std::string_view> error_kind_name(ErrorKind kind) {
  for (const auto& [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return std::nullopt;
}

// An unlisted name becomes Unspecified instead of an error, so a failure whose kind is unknown to
// this build can still be shown by its error text.
ErrorKind error_kind_from(std::string_view name) {
  for (const auto& [kind, known] : kKindNames) {
    if (known == name) return kind;
  }
  return ErrorKind::Unspecified;
}

// Gives only the inner object; the caller places it under "shortage", where shortage_from looks
// for it.
Json shortage_json(const Shortage& shortage) {
  return Json{{"folder", shortage.folder}, {"needed", shortage.needed}};
}

// Takes the object that holds the "shortage" key, not the shortage itself. That lets failure_at
// call it on a nested failure as well as on a whole report. A shortage without a usable "needed"
// is still returned, with 0.
std::optional<Shortage> shortage_from(const Json& report) {
  if (!report.is_object()) return std::nullopt;
  auto found = report.find("shortage");
  if (found == report.end() || !found->is_object()) return std::nullopt;
  return Shortage{text_field(*found, "folder"), number_at(*found, "needed")};
}

// A step without a row in kProgressSteps gives an empty name, so a new step needs its row before
// it is reported.
std::string_view wire_name(ProgressStep step) {
  for (const auto& [known, wire] : kProgressSteps) {
    if (known == step) return wire;
  }
  return "";
}

// None for an unlisted name, which makes progress_from reject the whole object: progress without a
// known step cannot be placed.
std::optional<ProgressStep> progress_step_from(std::string_view name) {
  for (const auto& [step, wire] : kProgressSteps) {
    if (wire == name) return step;
  }
  return std::nullopt;
}

// The total and the rate are left out when unknown, not written as 0, so that the reader can keep
// "unknown" apart from a real zero.
Json progress_json(const StepProgress& progress) {
  Json json{{"step", std::string(wire_name(progress.step))},
            {"done", progress.done},
            {"finished", progress.finished}};
  if (progress.total) json["total"] = *progress.total;
  if (progress.bytes_per_second) json["bytes_per_second"] = *progress.bytes_per_second;
  return json;
}

// Takes the progress object itself, with no key to look under. Only "step" is required; the other
// fields fall back to zero, unset or not finished.
std::optional<StepProgress> progress_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  StepProgress progress;
  auto step = progress_step_from(text_field(value, "step"));
  if (!step) return std::nullopt;
  progress.step = *step;
  progress.done = number_at(value, "done");
  // number_at is not used here because it would turn a missing total into 0. The total stays unset
  // unless an unsigned number is present.
  if (auto total = value.find("total"); total != value.end() && total->is_number_unsigned())
    progress.total = total->get<std::uint64_t>();
  // A rate may arrive as a whole number or a fraction, so any number is accepted, 0 included. A
  // negative one is dropped and the rate stays unset.
  if (auto rate = value.find("bytes_per_second");
      rate != value.end() && rate->is_number() && rate->get<double>() >= 0)
    progress.bytes_per_second = rate->get<double>();
  progress.finished = flag_at(value, "finished", false);
  return progress;
}

std::string_view wire_name(SkipCause cause) {
  for (const SkipCauseEntry& entry : kSkipCauses) {
    if (entry.cause == cause) return entry.wire;
  }
  return "";
}

// An unlisted cause gets the label of the first row, so the text is never empty, unlike the wire
// name above. This needs kSkipCauses to have at least one row, and the choice of first row decides
// the fallback text.
const char* skip_label(SkipCause cause) {
  for (const SkipCauseEntry& entry : kSkipCauses) {
    if (entry.cause == cause) return entry.label;
  }
  return kSkipCauses[0].label;
}

namespace {

// A missing or unknown cause reads as Unreadable, so the skipped file stays in the list even when
// its cause is not understood.
SkipCause skip_cause_from(std::string_view name) {
  for (const SkipCauseEntry& entry : kSkipCauses) {
    if (entry.wire == name) return entry.cause;
  }
  return SkipCause::Unreadable;
}

}  // namespace

// The "skipped" count and the "skipped_files" list are copied from separate fields, and nothing
// here compares them. Use the count for totals, not the length of the list.
Json backup_report_json(const BackupReport& backup) {
  Json skipped = Json::array();
  for (const SkippedFile& skip : backup.skipped_files) {
    skipped.push_back(Json{{"path", skip.path},
                           {"reason", skip.reason},
                           {"lost", skip.lost},
                           {"cause", std::string(wire_name(skip.cause))}});
  }
  return Json{{"folder", backup.folder},
              {"files", backup.files},
              {"bytes", backup.bytes},
              {"skipped", backup.skipped},
              {"skipped_files", std::move(skipped)},
              {"incomplete", backup.incomplete},
              {"manifest", backup.manifest}};
}

// Returns none only when the report has no "backup" object. Once there is one, a missing number
// reads as 0 and a missing "skipped_files" as an empty list.
std::optional<BackupReport> backup_report_from(const Json& report) {
  if (!report.is_object()) return std::nullopt;
  auto found = report.find("backup");
  if (found == report.end() || !found->is_object()) return std::nullopt;
  const Json& backup = *found;
  BackupReport read;
  read.folder = text_field(backup, "folder");
  read.manifest = text_field(backup, "manifest");
  read.files = number_at(backup, "files");
  read.bytes = number_at(backup, "bytes");
  read.skipped = number_at(backup, "skipped");
  read.incomplete = flag_at(backup, "incomplete", false);
  auto skipped = backup.find("skipped_files");
  if (skipped != backup.end() && skipped->is_array()) {
    for (const Json& entry : *skipped) {
      // One malformed entry is passed over so that the remaining skipped files are still read.
      if (!entry.is_object()) continue;
      // "lost" falls back to true: a file whose fate is not stated is treated as lost, so the
      // doubt is not hidden from the user.
      read.skipped_files.push_back({text_field(entry, "path"), text_field(entry, "reason"),
                                    flag_at(entry, "lost", true),
                                    skip_cause_from(text_field(entry, "cause"))});
    }
  }
  return read;
}

namespace {

// The object at `key` of a report, or none.
const Json* object_at(const Json& report, const char* key) {
  if (!report.is_object()) return nullptr;
  auto found = report.find(key);
  return found != report.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

// The source and its checksum travel as a pair, decided by the source alone. With an empty source
// neither key is written, even if source_sha256 holds something.
Json image_report_json(const ImageReport& image) {
  Json json{{"sku", image.sku}, {"path", image.path}, {"sha256", image.sha256}};
  if (!image.source.empty()) {
    json["source"] = image.source;
    json["source_sha256"] = image.source_sha256;
  }
  return json;
}

std::optional<ImageReport> image_report_from(const Json& report) {
  const Json* image = object_at(report, "image");
  if (image == nullptr) return std::nullopt;
  // The braces fill the fields in the order ImageReport declares them. All five values are
  // strings, so reordering the struct would swap them without a compile error.
  return ImageReport{text_field(*image, "sku"), text_field(*image, "path"),
                     text_field(*image, "sha256"), text_field(*image, "source"),
                     text_field(*image, "source_sha256")};
}

// An unset arch is written as null and not left out or set to 0, so that 0 remains a value of its
// own. The reader's number test refuses null and leaves arch unset again.
Json inspect_report_json(const InspectReport& inspected) {
  Json list = Json::array();
  for (const InspectedImage& image : inspected.images) {
    list.push_back(Json{{"index", image.index},
                        {"name", image.name},
                        {"display_name", image.display_name},
                        {"edition_id", image.edition_id},
                        {"arch", image.arch ? Json(*image.arch) : Json(nullptr)},
                        {"version", image.version},
                        {"default_language", image.default_language},
                        {"installation_type", image.installation_type},
                        {"total_bytes", image.total_bytes}});
  }
  return Json{{"images", std::move(list)}, {"parts", inspected.parts}, {"bytes", inspected.bytes}};
}

// Stricter than the other list readers: a missing "images" array or a single entry that is not an
// object rejects the whole report, so a partial list is not taken for the full one.
std::optional<InspectReport> inspect_report_from(const Json& report) {
  const Json* inspected = object_at(report, "inspect");
  if (inspected == nullptr) return std::nullopt;
  auto list = inspected->find("images");
  if (list == inspected->end() || !list->is_array()) return std::nullopt;
  InspectReport read;
  for (const Json& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    InspectedImage image;
    image.index = static_cast<std::uint32_t>(number_at(entry, "index"));
    image.name = text_field(entry, "name");
    image.display_name = text_field(entry, "display_name");
    image.edition_id = text_field(entry, "edition_id");
    image.installation_type = text_field(entry, "installation_type");
    image.default_language = text_field(entry, "default_language");
    // Tested directly and not through number_at, since a 0 there could mean either a missing arch
    // or an arch of 0.
    if (auto arch = entry.find("arch"); arch != entry.end() && arch->is_number_unsigned())
      image.arch = arch->get<std::uint32_t>();
    image.version = text_field(entry, "version");
    image.total_bytes = number_at(entry, "total_bytes");
    read.images.push_back(std::move(image));
  }
  // There is at least one part: a missing or unusable "parts" comes back from number_at as 0 and
  // is raised to 1, while 3 stays 3.
  read.parts =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(number_at(*inspected, "parts")));
  read.bytes = number_at(*inspected, "bytes");
  return read;
}

Json prepared_report_json(const PreparedReport& prepared) {
  return Json{{"pe_dir", prepared.pe_dir}, {"image_path", prepared.image_path}};
}

std::optional<PreparedReport> prepared_report_from(const Json& report) {
  const Json* prepared = object_at(report, "prepared");
  if (prepared == nullptr) return std::nullopt;
  return PreparedReport{text_field(*prepared, "pe_dir"), text_field(*prepared, "image_path")};
}

// "delay_seconds" is present in both cases, with null for no delay given. A delay of 0 is thus
// distinct from none.
Json restart_report_json(const RestartReport& restart) {
  Json json{{"wipe", restart.wipe}, {"pe_next", restart.pe_next}};
  json["delay_seconds"] = restart.delay_seconds ? Json(*restart.delay_seconds) : Json(nullptr);
  return json;
}

std::optional<RestartReport> restart_report_from(const Json& report) {
  const Json* restart = object_at(report, "restart");
  if (restart == nullptr) return std::nullopt;
  RestartReport read;
  read.wipe = flag_at(*restart, "wipe", false);
  // The two flags fall back to opposite answers: without a usable value, wipe reads as false but
  // pe_next as true.
  read.pe_next = flag_at(*restart, "pe_next", true);
  auto delay = restart->find("delay_seconds");
  if (delay != restart->end() && delay->is_number_unsigned())
    read.delay_seconds = delay->get<std::uint64_t>();
  return read;
}

namespace {

// The error text is the one key written unconditionally. The kind is added only if it has a wire
// name, and the shortage only if there is one.
Json failure_json(const ReportedFailure& failure) {
  Json json{{"error", failure.error}};
  if (auto kind = error_kind_name(failure.kind)) json["failure"] = std::string(*kind);
  if (failure.shortage) json["shortage"] = shortage_json(*failure.shortage);
  return json;
}

// {"error", "failure"} at `key`, when it is one.
std::optional<ReportedFailure> failure_at(const Json& check, const char* key) {
  const Json* found = object_at(check, key);
  // The presence of "error" is what marks the object as a failure. check_report_from depends on
  // this, because success and failure share the same key there.
  if (found == nullptr || !found->contains("error")) return std::nullopt;
  auto error = found->find("error");
  if (!error->is_string()) return std::nullopt;
  return ReportedFailure{error->get<std::string>(), error_kind_from(text_field(*found, "failure")),
                         shortage_from(*found)};
}

// "why" is written only when a reason exists, which in practice separates a refused disk from an
// offered one in the output.
Json disk_json(const ReportedDisk& disk) {
  Json json{{"id", disk.id},       {"label", disk.label},        {"vendor", disk.vendor},
            {"model", disk.model}, {"size", disk.size},          {"serial", disk.serial},
            {"bus", disk.bus},     {"removable", disk.removable}};
  if (!disk.why_not.empty()) json["why"] = disk.why_not;
  return json;
}

// A missing list and an empty one both give an empty result, so the caller cannot tell them apart.
std::vector<ReportedDisk> disks_at(const Json& list, const char* key) {
  std::vector<ReportedDisk> disks;
  auto found = list.find(key);
  if (found == list.end() || !found->is_array()) return disks;
  for (const Json& entry : *found) {
    if (!entry.is_object()) continue;
    ReportedDisk disk{
        text_field(entry, "id"),    text_field(entry, "label"),         text_field(entry, "vendor"),
        text_field(entry, "model"), number_at(entry, "size"),           text_field(entry, "serial"),
        text_field(entry, "bus"),   flag_at(entry, "removable", false), text_field(entry, "why")};
    // A disk needs an id and a size to be of use. Since number_at gives 0 for a size that is
    // missing or sent as text, such an entry is dropped here too.
    if (disk.id.empty() || disk.size == 0) continue;
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace

// Both lists are written even when empty, so the refused disks and their reasons travel beside the
// usable ones.
Json usb_disks_report_json(const UsbDisksReport& disks) {
  Json offered = Json::array(), refused = Json::array();
  for (const ReportedDisk& disk : disks.disks) offered.push_back(disk_json(disk));
  for (const ReportedDisk& disk : disks.not_offered) refused.push_back(disk_json(disk));
  return Json{{"disks", std::move(offered)}, {"not_offered", std::move(refused)}};
}

std::optional<UsbDisksReport> usb_disks_report_from(const Json& report) {
  const Json* list = object_at(report, "usb_disks");
  if (list == nullptr) return std::nullopt;
  return UsbDisksReport{disks_at(*list, "disks"), disks_at(*list, "not_offered")};
}

Json usb_report_json(const UsbReport& usb) {
  return Json{{"disk", usb.disk},           {"label", usb.label},     {"files", usb.files},
              {"bytes", usb.bytes},         {"written", usb.written}, {"write_ms", usb.write_ms},
              {"verify_ms", usb.verify_ms}, {"parts", usb.parts},     {"bios", usb.bios}};
}

// Any "usb" object gives a report. Fields that are absent read as 0 or false, so a write_ms of 0
// can also mean that no time was sent.
std::optional<UsbReport> usb_report_from(const Json& report) {
  const Json* usb = object_at(report, "usb");
  if (usb == nullptr) return std::nullopt;
  UsbReport read;
  read.disk = text_field(*usb, "disk");
  read.label = text_field(*usb, "label");
  read.files = number_at(*usb, "files");
  read.bytes = number_at(*usb, "bytes");
  read.written = number_at(*usb, "written");
  read.write_ms = number_at(*usb, "write_ms");
  read.verify_ms = number_at(*usb, "verify_ms");
  read.parts = number_at(*usb, "parts");
  read.bios = flag_at(*usb, "bios", false);
  return read;
}

// Each of "backup" and "pe" holds either the finding or the failure under the same key. The
// finding wins if both are set, and the key is left out if neither is.
Json check_report_json(const CheckReport& check) {
  // Starts as an explicit object so that a check with nothing to say is written as {}. A default
  // Json is null, which object_at would refuse, and the reader would then see no check at all.
  Json json = Json::object();
  if (check.backup) {
    json["backup"] = Json{{"destination", check.backup->destination},
                          {"needed", check.backup->needed},
                          {"free", check.backup->free}};
  } else if (check.backup_problem) {
    json["backup"] = failure_json(*check.backup_problem);
  }
  if (check.pe_source) {
    json["pe"] = Json{{"source", *check.pe_source}};
  } else if (check.pe_problem) {
    json["pe"] = failure_json(*check.pe_problem);
  }
  return json;
}

// The failure is read first and the finding only if there was none, so at most one of each pair is
// set. {"error": "x"} under "backup" fills backup_problem; {"destination": "D", "needed": 5,
// "free": 9} fills backup.
std::optional<CheckReport> check_report_from(const Json& report) {
  const Json* check = object_at(report, "check");
  if (check == nullptr) return std::nullopt;
  CheckReport read;
  read.backup_problem = failure_at(*check, "backup");
  if (const Json* backup = object_at(*check, "backup"); backup != nullptr && !read.backup_problem) {
    read.backup = BackupPlace{text_field(*backup, "destination"), number_at(*backup, "needed"),
                              number_at(*backup, "free")};
  }
  read.pe_problem = failure_at(*check, "pe");
  if (const Json* pe = object_at(*check, "pe"); pe != nullptr && !read.pe_problem)
    read.pe_source = text_field(*pe, "source");
  return read;
}

// Wraps the list in an object under "backups". The reader expects that object at "restore_list" in
// the report.
Json found_backups_json(const std::vector<FoundBackup>& backups) {
  Json list = Json::array();
  for (const FoundBackup& backup : backups) {
    Json items = Json::array();
    for (const FoundItem& item : backup.items)
      items.push_back(Json{{"name", item.name}, {"files", item.files}, {"bytes", item.bytes}});
    list.push_back(Json{{"folder", backup.folder},
                        {"volume", backup.volume},
                        {"created_at", backup.created_at},
                        {"computer", backup.computer},
                        {"user", backup.user},
                        {"items", std::move(items)},
                        {"files", backup.files},
                        {"bytes", backup.bytes},
                        {"skipped", backup.skipped},
                        {"complete", backup.complete},
                        {"problem", backup.problem},
                        {"this_computer", backup.this_computer},
                        {"settled", backup.settled}});
  }
  return Json{{"backups", std::move(list)}};
}

// None means the report carries no listing, while an empty vector means a listing without usable
// entries. Entries that are not objects are dropped and the others kept, unlike in
// inspect_report_from.
std::optional<std::vector<FoundBackup>> found_backups_from(const Json& report) {
  const Json* listed = object_at(report, "restore_list");
  if (listed == nullptr) return std::nullopt;
  auto backups = listed->find("backups");
  if (backups == listed->end() || !backups->is_array()) return std::nullopt;
  std::vector<FoundBackup> read;
  for (const Json& entry : *backups) {
    if (!entry.is_object()) continue;
    // Filled by position, so the order must follow FoundBackup's declaration. The empty braces
    // hold the place of the items, which are added below. A backup that does not say it is
    // complete reads as incomplete.
    FoundBackup backup{text_field(entry, "folder"),     text_field(entry, "volume"),
                       text_field(entry, "created_at"), text_field(entry, "computer"),
                       text_field(entry, "user"),       {},
                       number_at(entry, "files"),       number_at(entry, "bytes"),
                       number_at(entry, "skipped"),     flag_at(entry, "complete", false),
                       text_field(entry, "problem"),    flag_at(entry, "this_computer", false),
                       text_field(entry, "settled")};
    if (auto items = entry.find("items"); items != entry.end() && items->is_array()) {
      for (const Json& item : *items) {
        if (item.is_object())
          backup.items.push_back(
              {text_field(item, "name"), number_at(item, "files"), number_at(item, "bytes")});
      }
    }
    read.push_back(std::move(backup));
  }
  return read;
}

namespace {

// The last row must stay the failure, because name_in and value_in fall back to it. Add new
// results above it.
constexpr std::pair<BookmarksResult, std::string_view> kBookmarksResults[] = {
    {BookmarksResult::Restored, "restored"},
    {BookmarksResult::Already, "already"},
    {BookmarksResult::BrowserRunning, "browser_running"},
    {BookmarksResult::LeftOnDesktop, "left_on_desktop"},
    {BookmarksResult::Failed, "failed"},
};
// The same rule holds here: Failed stays last, so that an unknown driver result is not taken for
// success.
constexpr std::pair<DriverResult, std::string_view> kDriverResults[] = {
    {DriverResult::Added, "added"},
    {DriverResult::AddedRestartNeeded, "added_restart_needed"},
    {DriverResult::AlreadyPresent, "already_present"},
    {DriverResult::Failed, "failed"},
};

// The array is taken by reference so that its length N is deduced and the last row can be found. A
// value without a row gets that row's name, where the wire_name overloads for steps and causes
// give an empty one.
template <typename Enum, std::size_t N>
std::string_view name_in(const std::pair<Enum, std::string_view> (&table)[N], Enum value) {
  for (const auto& [known, name] : table) {
    if (known == value) return name;
  }
  return table[N - 1].second;
}

// An unknown name reads as the table's last entry: a failure.
template <typename Enum, std::size_t N>
Enum value_in(const std::pair<Enum, std::string_view> (&table)[N], std::string_view name) {
  // For example, "pending" matches no row of kDriverResults, so the loop ends and Failed is
  // returned; "added" returns at the first row.
  for (const auto& [value, known] : table) {
    if (known == name) return value;
  }
  return table[N - 1].first;
}

}  // namespace

std::string_view wire_name(BookmarksResult result) { return name_in(kBookmarksResults, result); }
std::string_view wire_name(DriverResult result) { return name_in(kDriverResults, result); }

// The four lists are built first and then moved into the result, which avoids copying them. They
// are written even when empty, and a driver without a code gets null.
Json restore_report_json(const RestoreReport& restore) {
  Json beside = Json::array(), refused = Json::array(), bookmarks = Json::array(),
       drivers = Json::array();
  for (const BesideFile& file : restore.beside)
    beside.push_back(Json{{"path", file.path}, {"name", file.name}});
  for (const RefusedFile& file : restore.refused)
    refused.push_back(Json{{"path", file.path}, {"reason", file.reason}});
  for (const RestoredBookmarks& profile : restore.bookmarks)
    bookmarks.push_back(Json{{"profile", profile.profile},
                             {"result", wire_name(profile.result)},
                             {"kept", profile.kept},
                             {"reason", profile.reason}});
  for (const RestoredDriver& driver : restore.drivers)
    drivers.push_back(Json{{"inf", driver.inf},
                           {"result", wire_name(driver.result)},
                           {"code", driver.code ? Json(*driver.code) : Json(nullptr)},
                           {"reason", driver.reason}});
  return Json{{"restored", restore.restored},  {"already", restore.already},
              {"bytes", restore.bytes},        {"beside", std::move(beside)},
              {"refused", std::move(refused)}, {"bookmarks", std::move(bookmarks)},
              {"drivers", std::move(drivers)}, {"left_folder", restore.left_folder},
              {"dry_run", restore.dry_run}};
}

// Only the "restore" object itself is required. Counts that are missing read as 0 and lists as
// empty, and dry_run falls back to false, so a sender must state a dry run outright.
std::optional<RestoreReport> restore_report_from(const Json& report) {
  const Json* restore = object_at(report, "restore");
  if (restore == nullptr) return std::nullopt;
  RestoreReport read;
  read.restored = number_at(*restore, "restored");
  read.already = number_at(*restore, "already");
  read.bytes = number_at(*restore, "bytes");
  read.left_folder = text_field(*restore, "left_folder");
  read.dry_run = flag_at(*restore, "dry_run", false);
  // Runs a callback on each object in the named list. A key that is missing or not an array is
  // passed over, as are entries of another type, so the callbacks below can look up fields without
  // checking.
  auto each = [&](const char* key, auto&& take) {
    auto list = restore->find(key);
    if (list == restore->end() || !list->is_array()) return;
    for (const Json& entry : *list) {
      if (entry.is_object()) take(entry);
    }
  };
  each("beside", [&](const Json& e) {
    read.beside.push_back({text_field(e, "path"), text_field(e, "name")});
  });
  each("refused", [&](const Json& e) {
    read.refused.push_back({text_field(e, "path"), text_field(e, "reason")});
  });
  each("bookmarks", [&](const Json& e) {
    read.bookmarks.push_back({text_field(e, "profile"),
                              value_in(kBookmarksResults, text_field(e, "result")),
                              text_field(e, "kept"), text_field(e, "reason")});
  });
  each("drivers", [&](const Json& e) {
    std::optional<int> code;
    // Tested as a signed integer because a code may be negative, which number_at would turn into
    // 0. Null or a missing key leaves the code unset, so a code of 0 stays distinct from none.
    if (auto at = e.find("code"); at != e.end() && at->is_number_integer()) code = at->get<int>();
    read.drivers.push_back({text_field(e, "inf"), value_in(kDriverResults, text_field(e, "result")),
                            code, text_field(e, "reason")});
  });
  return read;
}
