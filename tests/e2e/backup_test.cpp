// prepare --backup: the user's folders copied to a volume the install leaves alone and verified
// before any job file is written. The volumes are described to the agent (CORVANE_VOLUMES), so
// that no test writes to a real volume of the machine; a small one is a tmpfs mounted here,
// when the tests run as root (as CI does).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/sha256.hpp"
#include "platform/platform.hpp"
#include "common/json.hpp"
#include "support/agent_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::has;
using testing_support::read_file_bytes;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

using testing_support::under_wine;

const std::string kLarge = [] {
  std::string bytes(12 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  return bytes;
}();

// A file whose path is longer than Windows' old limit of 260 characters.
fs::path long_path(const fs::path& base) {
  fs::path path = base;
  for (int i = 0; i < 5; ++i)
    path /= "a folder whose name is long enough to add up quickly " + std::to_string(i);
  return path / "far.txt";
}

// A user's folders as a backup meets them: nested folders, a large file, a Chinese name, an
// empty folder, a link to outside that must not be followed.
struct Profile {
  fs::path desktop, documents, downloads;

  explicit Profile(const Sandbox& sandbox) {
    fs::path home = sandbox.profile_dir();
    for (const char* folder : {"Desktop", "Documents", "Downloads", "Favorites"}) {
      fs::remove_all(home / folder);  // under Wine, a link the prefix made: replaced
    }
    desktop = home / "Desktop", documents = home / "Documents", downloads = home / "Downloads";
    write_file_bytes(desktop / "notes.txt", "desktop notes\n");
    write_file_bytes(desktop / "projects" / "a" / "b" / "deep.txt", "deep\n");
    write_file_bytes(long_path(desktop), "beyond 260 characters\n");
    fs::create_directories(desktop / "empty");
    write_file_bytes(documents / "large.bin", kLarge);
    write_file_bytes(documents / "报告 2026.txt", "中文内容\n");
    fs::create_directories(downloads);
    if (!under_wine()) fs::create_directory_symlink("/etc", desktop / "etc-link");
    fs::last_write_time(desktop / "notes.txt", fs::file_time_type::clock::now() - 240h);
  }
};

// Where Chrome and Firefox keep this user's profiles, as the agent looks for them.
fs::path chrome_folder(const fs::path& home) {
  return under_wine() ? home / "AppData" / "Local" / "Google" / "Chrome" / "User Data"
                      : home / ".config" / "google-chrome";
}
fs::path firefox_folder(const fs::path& home) {
  return under_wine() ? home / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles"
                      : home / ".mozilla" / "firefox";
}

// The pnputil stand-in. Natively it exports two drivers, records each run, and exits with the
// code in "pnputil.{inf's name}.exit" when there is one; with pnputil.sleep it first waits, but
// no longer than the agent that started it lives. Under Wine it is the recording stand-in.
void install_pnputil(const Sandbox& sandbox) {
  if (under_wine()) {
    fs::copy_file(testing_support::AgentUnderTest::get().windows_stubs() / "shutdown.exe",
                  sandbox.stub_dir() / "pnputil.exe");
    return;
  }
  write_file_bytes(
      sandbox.stub_dir() / "pnputil",
      "#!/bin/sh\necho \"$@\" > \"$0.args\"; echo \"$@\" >> \"$0.runs\"\n"
      "if [ -f \"$0.sleep\" ]; then for i in $(seq $(cat \"$0.sleep\")); do\n"
      "  kill -0 $PPID 2>/dev/null || exit 0; sleep 1; done; fi\n"
      "if [ \"$1\" = /export-driver ]; then\n"
      "  mkdir -p \"$3/oem1\" \"$3/oem2/x64\" && printf 'driver\\n' > \"$3/oem1/oem1.inf\"\n"
      "  printf 'net\\n' > \"$3/oem2/oem2.inf\"; printf 'sys\\n' > \"$3/oem2/x64/net.sys\"\n"
      "fi\n"
      "code=\"$0.$(basename \"$2\").exit\"; if [ -f \"$code\" ]; then exit $(cat \"$code\"); fi\n");
  fs::permissions(sandbox.stub_dir() / "pnputil", fs::perms::owner_all | fs::perms::group_exec |
                                                      fs::perms::others_exec |
                                                      fs::perms::others_read);
}

// The sandbox set up for a backup: stand-ins (pnputil among them), an image pulled, a local PE
// source, and the described volumes "backup" (disk 1) and the kit root's parent (disk 7).
struct BackupSandbox {
  Sandbox sandbox;
  fs::path volume = sandbox.root() / "volume";

  BackupSandbox() {
    fs::create_directories(volume);
    install_pnputil(sandbox);
    write_file_bytes(sandbox.work_dir() / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
    EXPECT_EQ(sandbox.run({"image", "pull", "--sku", "win11-pro-x64"}).exit_status, 0);
    describe_volumes({volume_text() + "=1"});
  }
  ~BackupSandbox() {
    if (under_wine()) fs::remove(drive_link());
  }

  // Under Wine the volume is a drive of its own, E:, mapped to the folder.
  fs::path drive_link() const {
    return testing_support::AgentUnderTest::get().wine_prefix() / "dosdevices" / "e:";
  }
  std::string volume_text() {
    if (!under_wine()) return volume.string();
    fs::remove(drive_link());
    fs::create_directory_symlink(volume, drive_link());
    return "E:\\";
  }
  // A folder of the backup volume as the agent sees it.
  std::string volume_folder_text(const fs::path& folder) const {
    if (!under_wine()) return folder.string();
    std::string text = "E:\\" + fs::relative(folder, volume).string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }

  // Entries "PATH=DISK", the paths as the agent sees them.
  void describe_volumes(const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) text += (text.empty() ? "" : ";") + entry;
    sandbox.env()["CORVANE_VOLUMES"] = text;
  }

  // The kit root's folder as the agent sees it.
  std::string kit_parent() const {
    std::string kit = sandbox.kit_path_text({});
    while (kit.ends_with('/') || kit.ends_with('\\')) kit.pop_back();
    return kit.substr(0, kit.find_last_of("/\\"));
  }

  fs::path job() const { return sandbox.kit_root() / "job" / "job.json"; }

  // The one backup folder under `base`.
  std::vector<fs::path> backups(const fs::path& base) const {
    std::vector<fs::path> found;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(base / "TarvikBackup", none))
      found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// Every file the manifest lists is there, of its size and SHA-256.
void expect_manifest_holds(const fs::path& folder) {
  auto manifest = Json::parse(read_file_bytes(folder / "manifest.json"));
  for (const auto& file : manifest["files"]) {
    fs::path path = folder / fs::path(std::u8string(reinterpret_cast<const char8_t*>(
                                 file["path"].get<std::string>().c_str())));
    std::string bytes = read_file_bytes(path);
    EXPECT_EQ(bytes.size(), file["size"].get<std::uint64_t>()) << path;
    EXPECT_EQ(Sha256::hex(bytes), file["sha256"].get<std::string>()) << path;
  }
}

// The favourites include the common browsers' bookmarks: each profile's in a folder of its
// own, and nothing else of a profile (its caches, its cookies).
TEST(Backup, TheBrowsersBookmarksWithTheFavourites) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  fs::path chrome = chrome_folder(b.sandbox.profile_dir());
  fs::path firefox = firefox_folder(b.sandbox.profile_dir());
  write_file_bytes(chrome / "Default" / "Bookmarks", "{\"roots\": \"default\"}");
  write_file_bytes(chrome / "Default" / "Cache" / "data_0", std::string(1 << 20, 'c'));
  write_file_bytes(chrome / "Profile 1" / "Bookmarks", "{\"roots\": \"work\"}");
  write_file_bytes(chrome / "System Profile" / "Preferences", "{}");  // no bookmarks: no profile
  fs::path places = firefox / "abcd.default-release";
  write_file_bytes(places / "places.sqlite", "SQLite format 3");
  write_file_bytes(places / "bookmarkbackups" / "bookmarks-2026-12-01.jsonlz4", "mozLz40");
  write_file_bytes(places / "cookies.sqlite", "private");

  auto result = b.sandbox.run({"prepare", "--backup", "favorites"});
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  auto folders = b.backups(b.volume);
  ASSERT_EQ(folders.size(), 1u);
  fs::path saved = folders[0] / "browser-bookmarks";
  EXPECT_EQ(read_file_bytes(saved / "chrome-Default" / "Bookmarks"), "{\"roots\": \"default\"}");
  EXPECT_EQ(read_file_bytes(saved / "chrome-Profile 1" / "Bookmarks"), "{\"roots\": \"work\"}");
  EXPECT_EQ(read_file_bytes(saved / "firefox-abcd.default-release" / "places.sqlite"),
            "SQLite format 3");
  EXPECT_EQ(read_file_bytes(saved / "firefox-abcd.default-release" / "bookmarkbackups" /
                            "bookmarks-2026-12-01.jsonlz4"),
            "mozLz40");
  EXPECT_FALSE(fs::exists(saved / "chrome-Default" / "Cache")) << "nothing else of a profile";
  EXPECT_FALSE(fs::exists(saved / "firefox-abcd.default-release" / "cookies.sqlite"));
  EXPECT_FALSE(fs::exists(saved / "chrome-System Profile"));
  EXPECT_TRUE(has(result.out, ": 4 files, ")) << result.out;
  expect_manifest_holds(folders[0]);
  // The favourites folder this user lacks is nothing lost: the backup is complete.
  auto manifest = Json::parse(read_file_bytes(folders[0] / "manifest.json"));
  EXPECT_EQ(manifest["skipped"].size(), 1u) << manifest["skipped"].dump();
}

TEST(Backup, CopiesVerifiesAndHandsTheFolderOver) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  fs::path unreadable = profile.documents / "locked.db";
  write_file_bytes(unreadable, "private");
  std::thread holder;
  if (under_wine()) {  // in use by another program, which shares it with no one
    holder = std::thread([&] {
      testing_support::ProcessOptions options{b.sandbox.env(), b.sandbox.work_dir()};
      testing_support::run_process(
          {testing_support::AgentUnderTest::get().wine().string(),
           (testing_support::AgentUnderTest::get().windows_stubs() / "flow_probe.exe").string(),
           "hold", b.sandbox.agent_path_text(unreadable)},
          options);
    });
    for (int i = 0; i < 300 && !fs::exists(unreadable.string() + ".held"); ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(unreadable.string() + ".held"));
    fs::remove(unreadable.string() + ".held");
  } else {
    fs::permissions(unreadable, fs::perms::none);
    if (geteuid() == 0) {  // root reads anything: the agent runs as nobody here
      b.sandbox.as_user = 65534;
      for (const auto& entry : fs::recursive_directory_iterator(b.sandbox.root())) {
        if (entry.is_symlink()) continue;
        chown(entry.path().c_str(), 65534, 65534);
      }
      chown(b.sandbox.root().c_str(), 65534, 65534);
      chown(unreadable.c_str(), 0, 0);
    }
  }
  // What it had to skip (a link, a file in use, a folder the user lacks) makes the backup
  // incomplete: no job, unless the caller says to go on without them.
  auto refused =
      b.sandbox.run({"prepare", "--backup", "desktop,documents,downloads,favorites,drivers"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(
      refused.err.starts_with("error: backup incomplete: " + std::string(under_wine() ? "2" : "3") +
                              " skipped, listed in "))
      << refused.err;
  EXPECT_TRUE(has(refused.err, "; pass --backup-allow-skips to go on without them")) << refused.err;
  EXPECT_TRUE(has(refused.out, "  skipped favorites: this user has no such folder\n"))
      << refused.out;
  EXPECT_FALSE(fs::exists(b.job())) << "no wipe armed over an incomplete backup";
  EXPECT_TRUE(has(b.sandbox.state_text(), "\"phase\": \"failed\"")) << b.sandbox.state_text();
  for (const fs::path& folder : b.backups(b.volume)) fs::remove_all(folder);

  auto result =
      b.sandbox.run({"prepare", "--backup", "desktop,documents,downloads,favorites,drivers",
                     "--backup-allow-skips"});
  if (holder.joinable()) {
    write_file_bytes(unreadable.string() + ".release", "");
    holder.join();
    fs::remove(unreadable.string() + ".release");
  }
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  auto folders = b.backups(b.volume);
  ASSERT_EQ(folders.size(), 1u);
  fs::path folder = folders[0];
  // Natively the stand-in exports two drivers of three files, under Wine one.
  const std::string files = under_wine() ? "6" : "8";
  EXPECT_TRUE(
      has(result.out, "backup written " + b.volume_folder_text(folder) + ": " + files + " files"))
      << result.out;

  // The files, byte for byte, with their times; the empty folder; no link followed.
  EXPECT_EQ(read_file_bytes(folder / "desktop" / "notes.txt"), "desktop notes\n");
  EXPECT_EQ(read_file_bytes(folder / "desktop" / "projects" / "a" / "b" / "deep.txt"), "deep\n");
  EXPECT_EQ(read_file_bytes(long_path(folder / "desktop")), "beyond 260 characters\n");
  EXPECT_TRUE(read_file_bytes(folder / "documents" / "large.bin") == kLarge);
  EXPECT_EQ(read_file_bytes(folder / "documents" / "报告 2026.txt"), "中文内容\n");
  EXPECT_TRUE(fs::is_directory(folder / "desktop" / "empty"));
  EXPECT_TRUE(fs::is_directory(folder / "downloads"));
  EXPECT_FALSE(fs::exists(folder / "desktop" / "etc-link"));
  auto age =
      fs::file_time_type::clock::now() - fs::last_write_time(folder / "desktop" / "notes.txt");
  EXPECT_GT(age, 239h) << "its time kept";
  EXPECT_TRUE(fs::exists(folder / "drivers" / "oem1" / "oem1.inf")) << "the drivers exported";

  auto manifest = Json::parse(read_file_bytes(folder / "manifest.json"));
  EXPECT_EQ(manifest["items"],
            Json::parse(R"(["desktop","documents","downloads","favorites","drivers"])"));
  std::string skipped = manifest["skipped"].dump();
  if (!under_wine()) {
    EXPECT_TRUE(has(skipped, R"({"path":"desktop/etc-link","reason":"a link, not followed"})"))
        << skipped;
  }
  EXPECT_TRUE(has(skipped, under_wine()
                               ? R"({"path":"documents/locked.db","reason":"Sharing violation)"
                               : R"({"path":"documents/locked.db","reason":"Permission denied"})"))
      << "an unreadable file is skipped and listed: " << skipped;
  EXPECT_TRUE(has(skipped, R"({"path":"favorites","reason":"this user has no such folder"})"))
      << skipped;
  expect_manifest_holds(folder);

  std::string job = read_file_bytes(b.job());
  EXPECT_TRUE(has(job,
                  "\"backup_items\": [\n    \"desktop\",\n    \"documents\",\n    \"downloads\",\n"
                  "    \"favorites\",\n    \"drivers\"\n  ],\n  \"backup_dir\": " +
                      Json(b.volume_folder_text(folder)).dump() + ",\n"))
      << job;
  EXPECT_TRUE(has(job, "\"driver_backup_dir\": " +
                           Json(b.volume_folder_text(folder / "drivers")).dump() + ",\n"))
      << "for the bundle's script to add them offline: " << job;
  EXPECT_TRUE(has(b.sandbox.log_text(), "activity: 备份完成：" + b.volume_folder_text(folder) +
                                            "，共 " + files + " 个文件，"))
      << b.sandbox.log_text();

  // A second prepare: a new folder, complete; one without --backup: no backup keys.
  ASSERT_EQ(b.sandbox.run({"prepare", "--backup", "desktop", "--backup-allow-skips"}).exit_status,
            0);
  folders = b.backups(b.volume);
  ASSERT_EQ(folders.size(), 2u);
  expect_manifest_holds(folders[1]);
  EXPECT_TRUE(has(read_file_bytes(b.job()), Json(b.volume_folder_text(folders[1])).dump()));
  ASSERT_EQ(b.sandbox.run({"prepare"}).exit_status, 0);
  EXPECT_FALSE(has(read_file_bytes(b.job()), "backup")) << read_file_bytes(b.job());
}

// Where a backup may not go, or does not fit: prepare fails before a job file is written, so
// no wipe can be armed, and says why.
TEST(Backup, RefusalsWriteNoJobFile) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  std::string kit_parent = b.kit_parent();
  b.describe_volumes({b.volume_text() + "=1", kit_parent + "=7"});
  ASSERT_EQ(b.sandbox.run({"prepare"}).exit_status, 0);  // an earlier job file
  ASSERT_TRUE(fs::exists(b.job()));

  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string error;  // standard error begins with it
  } cases[] = {
      {"the kit root's volume, named",
       {"prepare", "--backup", "desktop", "--backup-to",
        kit_parent + (under_wine() ? "\\b" : "/b")},
       "error: back up: cannot back up to " + kit_parent + (under_wine() ? "\\b" : "/b") +
           ": it is on the kit root's volume " + kit_parent},
  };
  // The system volume, named: under Wine C:; natively where the sandbox lies when that is the
  // root file system's (elsewhere, a tmpfs /tmp, it is no system volume).
  struct stat root_info {
  }, sandbox_info{};
  stat("/", &root_info);
  stat(b.sandbox.root().c_str(), &sandbox_info);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (under_wine()) {
    all.push_back({"the system volume, named",
                   {"prepare", "--backup", "desktop", "--backup-to", "C:\\Backups"},
                   "error: back up: cannot back up to C:\\Backups: it is on the system volume C:"});
  } else if (root_info.st_dev == sandbox_info.st_dev) {
    std::string named = (b.sandbox.root() / "backups").string();
    all.push_back(
        {"the system volume, named",
         {"prepare", "--backup", "desktop", "--backup-to", named},
         "error: back up: cannot back up to " + named + ": it is on the system volume /"});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.why);
    auto result = b.sandbox.run(c.args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.err.starts_with(c.error)) << result.err;
    EXPECT_FALSE(fs::exists(b.job())) << "no job file armed";
    EXPECT_TRUE(has(b.sandbox.state_text(), "\"phase\": \"failed\""));
  }

  // No room: a volume of 64 MiB (a tmpfs) for 12 MiB of files and the margin.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
  fs::path small = b.sandbox.root() / "small";
  fs::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
  b.describe_volumes({b.sandbox.agent_path_text(small) + "=2"});
  auto result = b.sandbox.run({"prepare", "--backup", "desktop,documents"});
  umount(small.c_str());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("error: back up: no volume outside disk ")) << result.err;
  EXPECT_TRUE(
      has(result.err, " has room for 76.0 MiB of backup: " + b.sandbox.agent_path_text(small) +
                          " 64.0 MiB (disk 2) has the most"))
      << result.err;
  EXPECT_FALSE(fs::exists(b.job()));
}

// The agent killed in the middle of a backup (while the drivers are exported): no job file
// claims a backup, and the next prepare makes a whole one.
TEST(Backup, AKilledBackupArmsNothing) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  ASSERT_EQ(b.sandbox.run({"prepare", "--backup", "desktop", "--backup-allow-skips"}).exit_status,
            0);
  ASSERT_TRUE(has(read_file_bytes(b.job()), "backup_dir"));
  // Natively the stand-in ends with the agent; under Wine it sleeps past the kill and ends.
  write_file_bytes(b.sandbox.stub_dir() / "pnputil.sleep", under_wine() ? "5" : "30");
  b.sandbox.run_for({"prepare", "--backup", "desktop,drivers", "--backup-allow-skips"},
                    under_wine() ? 3000ms : 1500ms);
  EXPECT_FALSE(fs::exists(b.job())) << "no job file claims a backup";
  // The stopped backup's folder says it is unfinished; the next backup clears it away.
  auto stopped = b.backups(b.volume);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_TRUE(fs::exists(stopped.back() / "UNFINISHED-backup-stopped.txt"));
  EXPECT_FALSE(fs::exists(stopped.front() / "UNFINISHED-backup-stopped.txt"));
  fs::remove(b.sandbox.stub_dir() / "pnputil.sleep");
  ASSERT_EQ(
      b.sandbox.run({"prepare", "--backup", "desktop,drivers", "--backup-allow-skips"}).exit_status,
      0);
  auto folders = b.backups(b.volume);
  ASSERT_EQ(folders.size(), 2u) << "the first backup and the last; the stopped one is gone";
  EXPECT_EQ(folders.front(), stopped.front());
  EXPECT_FALSE(fs::exists(folders.back() / "UNFINISHED-backup-stopped.txt"));
  expect_manifest_holds(folders.back());
  EXPECT_TRUE(has(read_file_bytes(b.job()), Json(b.volume_folder_text(folders.back())).dump()));
}

// A folder `levels` deep under `base`, each name 200 characters, holding "deep.txt": its path
// is longer than the system takes in one call, so it is made one level at a time.
std::string make_deep_tree(const fs::path& base, int levels) {
  int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  std::string name(200, 'd');
  for (int i = 0; i < levels; ++i) {
    mkdirat(dir, name.c_str(), 0755);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
  }
  int file = openat(dir, "deep.txt", O_WRONLY | O_CREAT, 0644);
  std::string bytes = "far below\n";
  EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
  close(dir);
  std::string relative;
  for (int i = 0; i < levels; ++i) relative += name + "/";
  return relative + "deep.txt";
}

// A chosen folder that is a link, or that is swapped for one during the backup; a folder
// deeper than a path can name: what the user wants saved is saved, and nothing outside the
// chosen folders is ever copied.
TEST(Backup, LinksAndDepthsInTheChosenFolders) {
  if (under_wine()) GTEST_SKIP() << "Wine shows Linux links as the folders they point at";
  struct Case {
    const char* why;
    std::function<void(BackupSandbox&, const fs::path& elsewhere)> arrange;
    std::vector<std::string> copied;  // paths the manifest must list
    std::string skipped;              // a skipped entry the manifest must list; "" for none
    bool complete;
  } cases[] = {
      {"Documents is a link to a folder on the erased disk: it is followed",
       [](BackupSandbox& b, const fs::path& elsewhere) {
         write_file_bytes(elsewhere / "report.txt", "real documents\n");
         fs::create_directory_symlink(elsewhere, b.sandbox.profile_dir() / "Documents");
       },
       {"documents/report.txt"},
       "",
       true},
      {"Documents is a link to a disk the install leaves alone: kept where it is",
       [](BackupSandbox& b, const fs::path& elsewhere) {
         write_file_bytes(elsewhere / "report.txt", "real documents\n");
         fs::create_directory_symlink(elsewhere, b.sandbox.profile_dir() / "Documents");
         b.describe_volumes({b.volume_text() + "=1", elsewhere.string() + "=3"});
       },
       {},
       R"({"path":"documents","reason":"it is on disk 3, which the install leaves alone: kept where it is"})",
       true},
      {"a folder swapped for a link between the plan and the copy is not followed",
       [](BackupSandbox& b, const fs::path& elsewhere) {
         write_file_bytes(b.sandbox.profile_dir() / "Documents" / "sub" / "mine.txt", "mine\n");
         write_file_bytes(elsewhere / "mine.txt", "another user's secret\n");
         // The driver export runs between the two: there the folder becomes a link to a folder
         // outside, holding a file of the same name.
         write_file_bytes(
             b.sandbox.stub_dir() / "pnputil",
             "#!/bin/sh\nd=\"" + (b.sandbox.profile_dir() / "Documents").string() +
                 "\"\nmv \"$d/sub\" \"$d/sub.moved\" && ln -s \"" + elsewhere.string() +
                 "\" \"$d/sub\"\n"
                 "mkdir -p \"$3/oem1\" && printf 'driver\\n' > \"$3/oem1/oem1.inf\"\n");
       },
       {},
       R"({"path":"documents/sub","reason":"a link, not followed"})",
       false},
      {"a folder deeper than a path can name is copied whole",
       [](BackupSandbox& b, const fs::path&) {
         fs::create_directories(b.sandbox.profile_dir() / "Documents");
         make_deep_tree(b.sandbox.profile_dir() / "Documents", 24);
       },
       {"documents/" + std::string(200, 'd')},
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    BackupSandbox b;
    for (const char* folder : {"Desktop", "Documents", "Downloads", "Favorites"})
      fs::remove_all(b.sandbox.profile_dir() / folder);
    fs::create_directories(b.sandbox.profile_dir());
    fs::path elsewhere = b.sandbox.root() / "elsewhere";
    fs::create_directories(elsewhere);
    c.arrange(b, elsewhere);
    // Named: of two volumes of one file system, the roomier is whichever was read later.
    auto result =
        b.sandbox.run({"prepare", "--backup", "documents,drivers", "--backup-to", b.volume_text()});
    ASSERT_EQ(result.exit_status, c.complete ? 0 : 1) << result.err << result.out;
    EXPECT_EQ(fs::exists(b.job()), c.complete);
    auto folders = b.backups(b.volume);
    ASSERT_EQ(folders.size(), 1u);
    std::string manifest = read_file_bytes(folders[0] / "manifest.json");
    for (const std::string& path : c.copied)
      EXPECT_TRUE(has(manifest, "\"path\": \"" + path)) << manifest;
    if (!c.skipped.empty()) {
      EXPECT_TRUE(has(Json::parse(manifest)["skipped"].dump(), c.skipped)) << manifest;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folders[0])) {
      if (entry.is_regular_file()) {
        EXPECT_NE(read_file_bytes(entry.path()), "another user's secret\n") << entry.path();
      }
    }
  }
}

// A copy that no longer reads back as it was written fails the backup, and the folder gets no
// manifest: only a backup read back whole has one. (The copy is changed while a large file
// after it is still being copied.)
TEST(Backup, AFailedReadBackLeavesNoManifest) {
  if (under_wine()) GTEST_SKIP() << "timed by the native copy's pace";
  BackupSandbox b;
  fs::path desktop = b.sandbox.profile_dir() / "Desktop";
  for (const char* folder : {"Desktop", "Documents", "Downloads", "Favorites"})
    fs::remove_all(b.sandbox.profile_dir() / folder);
  write_file_bytes(desktop / "a.txt", "first copied\n");
  write_file_bytes(desktop / "sub" / "big.bin", std::string(256 << 20, 'b'));
  std::atomic<bool> changed = false;
  std::thread changer([&] {
    for (int i = 0; i < 20000 && !changed; ++i) {
      for (const fs::path& folder : b.backups(b.volume)) {
        std::error_code none;
        if (fs::exists(folder / "desktop" / "sub" / "big.bin", none) &&
            fs::file_size(folder / "desktop" / "a.txt", none) == 13) {
          write_file_bytes(folder / "desktop" / "a.txt", "changed after\n");
          changed = true;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto result = b.sandbox.run({"prepare", "--backup", "desktop"});
  changed = true;
  changer.join();
  EXPECT_EQ(result.exit_status, 1) << result.out;
  EXPECT_TRUE(has(result.err, "verify desktop/a.txt: it differs from what was copied"))
      << result.err;
  EXPECT_TRUE(b.backups(b.volume).empty()) << "nothing is left of it, nor claims a backup";
  EXPECT_FALSE(fs::exists(b.job()));
}

// A SKU and a backup folder come from a console: printed, nothing in them drives the terminal.
TEST(Backup, WhatAConsoleNamesIsPrintedEscaped) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  const std::string sku =
      "win\xC2\x9B"
      "31m";  // a C1 control: the SKU check lets it through
  ASSERT_EQ(b.sandbox.run({"image", "pull", "--sku", sku}).exit_status, 0);
  // Wine makes no folder with a control in its name: there only the SKU.
  std::string named =
      b.volume_folder_text(b.volume / (under_wine() ? "backups" : "backups\x1B[2J"));
  auto result = b.sandbox.run(
      {"prepare", "--backup", "desktop", "--backup-to", named, "--backup-allow-skips"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  if (!under_wine()) {
    EXPECT_TRUE(has(result.out, "backups\\u{1b}[2J")) << result.out;
  }
  EXPECT_TRUE(has(result.out, "win\\u{9b}31m")) << result.out;
  EXPECT_FALSE(has(result.out, "\x1B")) << result.out;
  EXPECT_FALSE(has(result.out, "\xC2\x9B")) << result.out;
}

}  // namespace

namespace {

// restore list: each backup of the volumes with its time, whose it is and its items; one that
// was stopped and one whose manifest is damaged are listed with why.
TEST(RestoreList, TheBackupsOfTheVolumesWithWhyOneIsNotWhole) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  auto none = b.sandbox.run({"restore", "list"});
  ASSERT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, "no backups on this computer's volumes\n");

  auto made = b.sandbox.run({"prepare", "--backup", "desktop,documents", "--backup-allow-skips"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  fs::path backups = b.volume / "TarvikBackup";
  fs::create_directories(backups / "20270101T000000Z");
  write_file_bytes(backups / "20270101T000000Z" / "UNFINISHED-backup-stopped.txt", "stopped\n");
  write_file_bytes(backups / "20270102T000000Z" / "manifest.json", "{\"files\": 3");

  auto listed = b.sandbox.run({"restore", "list", "--json"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  Json found = Json::parse(listed.out)["backups"];
  ASSERT_EQ(found.size(), 3u) << listed.out;
  const Json& whole = found[0];  // the newest: the one just made
  EXPECT_TRUE(whole["complete"].get<bool>()) << whole;
  EXPECT_FALSE(whole["computer"].get<std::string>().empty());
  if (!under_wine()) EXPECT_EQ(whole["computer"], "PC-01");
  EXPECT_FALSE(whole["user"].get<std::string>().empty());
  std::map<std::string, std::uint64_t> files;
  for (const Json& item : whole["items"]) files[item["name"]] = item["files"];
  EXPECT_EQ(files["documents"], 2u);
  EXPECT_EQ(files["desktop"], 3u);
  std::set<std::string> problems;
  for (const Json& backup : found) {
    if (!backup["complete"].get<bool>()) problems.insert(backup["problem"].get<std::string>());
  }
  EXPECT_EQ(problems, (std::set<std::string>{"it was stopped before it was finished",
                                             "its manifest is damaged"}));
  auto text = b.sandbox.run({"restore", "list"});
  EXPECT_TRUE(has(text.out, "  documents: 2 files, 12.0 MiB\n")) << text.out;
}

}  // namespace

namespace {

fs::path only_backup(const fs::path& volume) {
  for (const auto& entry : fs::directory_iterator(volume / "TarvikBackup")) return entry.path();
  return {};
}

// The system after the reinstall: a sandbox of its own, its user's folders empty and its data
// folder new, with the pnputil stand-in. Under Wine the prefix's user is shared, so the folders
// the backup came from are cleared instead, as the reinstall clears them.
struct Reinstalled {
  Sandbox sandbox;
  fs::path home = sandbox.profile_dir();

  explicit Reinstalled(BackupSandbox& before) {
    install_pnputil(sandbox);
    if (under_wine()) {
      for (const char* folder : {"Desktop", "Documents", "Downloads", "Favorites",
                                 "AppData/Local/Google", "AppData/Roaming/Mozilla"})
        fs::remove_all(home / folder);
    }
    sandbox.env()["CORVANE_VOLUMES"] = before.sandbox.env()["CORVANE_VOLUMES"];
  }
  fs::path desktop() const { return home / "Desktop"; }
  fs::path documents() const { return home / "Documents"; }
  fs::path chrome() const { return chrome_folder(home); }
  fs::path firefox() const { return firefox_folder(home); }
};

// Every file beneath `folder`, by its path there, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code none;
  for (const auto& entry : fs::recursive_directory_iterator(folder, none)) {
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), folder).generic_string()] = read_file_bytes(entry.path());
  }
  return tree;
}

// After the reinstall the user's folders are empty again: restore brings each file back byte
// for byte, refuses one the backup no longer holds as its manifest says, never overwrites a
// different file, offers each driver to the system on its own, and a second run finds all in
// place.
TEST(Restore, TheFilesComeBackCheckedAndNothingIsOverwritten) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  auto made =
      b.sandbox.run({"prepare", "--backup", "desktop,documents,drivers", "--backup-allow-skips"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  fs::path backup = only_backup(b.volume);
  ASSERT_FALSE(backup.empty());
  const std::string from = b.volume_folder_text(backup);
  Reinstalled after(b);
  write_file_bytes(after.documents() / "报告 2026.txt", "a new report of the new system\n");
  write_file_bytes(backup / "desktop" / "notes.txt", "changed in the backup\n");
  // What a restore stopped midway leaves: a file half written under its temporary name.
  write_file_bytes(after.desktop() / "projects" / "a" / "b" / "deep.txt.tarvik-part", "de");

  auto dry = after.sandbox.run({"restore", "--from", from, "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_FALSE(fs::exists(after.desktop() / "projects" / "a" / "b" / "deep.txt"))
      << "a dry run writes nothing";
  EXPECT_EQ(after.sandbox.stub_runs("pnputil"), "") << "nor adds a driver";

  // A driver the system has as good a one of (259: only Windows' exit codes reach so high).
  if (under_wine()) after.sandbox.set_stub_exit("pnputil", 259);
  auto restored = after.sandbox.run({"restore", "--from", from});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_TRUE(read_file_bytes(after.documents() / "large.bin") == kLarge)
      << "byte for byte\n"
      << restored.out << restored.err;
  EXPECT_EQ(read_file_bytes(after.desktop() / "projects" / "a" / "b" / "deep.txt"), "deep\n");
  EXPECT_EQ(read_file_bytes(long_path(after.desktop())), "beyond 260 characters\n");
  EXPECT_EQ(read_file_bytes(after.documents() / "报告 2026.txt"),
            "a new report of the new system\n")
      << "never overwritten";
  EXPECT_EQ(read_file_bytes(after.documents() / "报告 2026 (恢复).txt"), "中文内容\n")
      << "put beside";
  EXPECT_FALSE(fs::exists(after.desktop() / "notes.txt")) << "changed in the backup: refused";
  EXPECT_TRUE(
      has(restored.out, "refused: desktop/notes.txt: its bytes are not what the manifest says"))
      << restored.out;
  EXPECT_TRUE(has(restored.out, "beside: documents/报告 2026.txt -> 报告 2026 (恢复).txt"))
      << restored.out;
  for (const fs::path& folder : {after.documents(), after.desktop()}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      EXPECT_FALSE(entry.path().string().ends_with(".tarvik-part")) << entry.path();
  }
  // Each driver goes to the system on its own, with its own answer.
  const std::string sep = under_wine() ? "\\" : "/";
  const std::string oem1 = from + sep + "drivers" + sep + "oem1" + sep + "oem1.inf";
  if (under_wine()) {
    EXPECT_EQ(after.sandbox.stub_args("pnputil"), "/add-driver\n" + oem1 + "\n/install\n");
    EXPECT_TRUE(has(restored.out, "  driver drivers/oem1/oem1.inf: already present\n"))
        << restored.out;
  } else {
    const std::string oem2 = from + "/drivers/oem2/oem2.inf";
    EXPECT_EQ(after.sandbox.stub_runs("pnputil"),
              "/add-driver " + oem1 + " /install\n/add-driver " + oem2 + " /install\n");
    EXPECT_TRUE(has(restored.out, "  driver drivers/oem1/oem1.inf: added\n")) << restored.out;
    EXPECT_TRUE(has(restored.out, "  driver drivers/oem2/oem2.inf: added\n")) << restored.out;
  }
  // Once restored, the client offers it no more; the list says so.
  auto listed = after.sandbox.run({"restore", "list", "--json"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  Json found = Json::parse(listed.out)["backups"];
  ASSERT_EQ(found.size(), 1u) << listed.out;
  EXPECT_EQ(found[0]["settled"], "restored");
  EXPECT_TRUE(found[0]["this_computer"].get<bool>());

  auto again = after.sandbox.run({"restore", "--from", from});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "restored 0 files (0 B), ")) << again.out;

  // A driver whose files changed in the backup is not offered; a failing one says its code.
  if (!under_wine()) {
    write_file_bytes(backup / "drivers" / "oem2" / "x64" / "net.sys", "tampered\n");
    write_file_bytes(after.sandbox.stub_dir() / "pnputil.oem1.inf.exit", "5");
    fs::remove(after.sandbox.stub_dir() / "pnputil.runs");
    auto drivers = after.sandbox.run({"restore", "--from", from, "--items", "drivers"});
    ASSERT_EQ(drivers.exit_status, 0) << drivers.err;
    EXPECT_TRUE(has(drivers.out,
                    "  driver drivers/oem2/oem2.inf: failed: its files are not what the manifest "
                    "says\n"))
        << drivers.out;
    EXPECT_TRUE(has(drivers.out,
                    "  driver drivers/oem1/oem1.inf: failed: pnputil failed with exit code 5\n"))
        << drivers.out;
    EXPECT_EQ(after.sandbox.stub_runs("pnputil"), "/add-driver " + oem1 + " /install\n");
  }

  // Another computer's backup only when asked for.
  std::string manifest = read_file_bytes(backup / "manifest.json");
  Json parsed = Json::parse(manifest);
  parsed["computer"] = "OTHER-PC";
  write_file_bytes(backup / "manifest.json", parsed.dump(2));
  auto other = after.sandbox.run({"restore", "--from", from});
  EXPECT_EQ(other.exit_status, 1);
  EXPECT_TRUE(has(other.err, "the backup is from another computer (OTHER-PC")) << other.err;
  EXPECT_EQ(after.sandbox.run({"restore", "--from", from, "--other-computer"}).exit_status, 0);

  // A manifest is outside input: a path that climbs out of the user's folder is refused, and a
  // mistyped field is no crash.
  parsed["computer"] = "PC-01";
  parsed["created_at"] = 7;
  parsed["files"].push_back(
      Json{{"path", "documents/../../escape.txt"}, {"size", 4}, {"sha256", std::string(64, 'a')}});
  write_file_bytes(backup / "manifest.json", parsed.dump(2));
  auto climbing = after.sandbox.run({"restore", "--from", from, "--other-computer"});
  EXPECT_EQ(climbing.exit_status, 0) << climbing.err;
  EXPECT_TRUE(has(climbing.out, "refused: documents/../../escape.txt: its path or checksum"))
      << climbing.out;
  EXPECT_FALSE(fs::exists(after.home.parent_path() / "escape.txt"));
  if (!under_wine()) {  // Wine's locks are not the host's
    auto held = platform::File::try_lock(after.sandbox.data_dir() / "restore.lock");
    ASSERT_TRUE(held && *held);
    auto second = after.sandbox.run({"restore", "--from", from, "--other-computer"});
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_TRUE(has(second.err, "another restore is running")) << second.err;
  }
  EXPECT_EQ(after.sandbox.run({"restore"}).exit_status, 2) << "no --from";
  EXPECT_EQ(after.sandbox.run({"restore", "--from", from, "--items", "system32"}).exit_status, 2);
}

// The bookmarks go back into the profiles the new system's browsers made, the profile's own
// files kept beside (a database's journal too, which would otherwise be applied to the one
// brought back); a profile this system lacks is left on the Desktop with a note; a browser
// that runs is left alone.
TEST(Restore, TheBookmarksGoBackIntoTheirProfilesWithTheOldFilesKept) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  fs::path chrome = chrome_folder(b.sandbox.profile_dir());
  fs::path firefox = firefox_folder(b.sandbox.profile_dir());
  write_file_bytes(chrome / "Default" / "Bookmarks", "{\"roots\": \"before\"}");
  write_file_bytes(chrome / "Profile 1" / "Bookmarks", "{\"roots\": \"work\"}");
  write_file_bytes(firefox / "abcd.default" / "places.sqlite", "SQLite format 3 before");
  write_file_bytes(firefox / "abcd.default" / "favicons.sqlite", "SQLite format 3 icons");
  auto made = b.sandbox.run({"prepare", "--backup", "favorites", "--backup-allow-skips"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string from = b.volume_folder_text(only_backup(b.volume));

  Reinstalled after(b);
  // The new system's browsers were started once: Chrome's first profile and Firefox's exist.
  write_file_bytes(after.chrome() / "Default" / "Bookmarks", "{\"roots\": \"new system\"}");
  write_file_bytes(after.firefox() / "abcd.default" / "places.sqlite", "SQLite format 3 new");
  write_file_bytes(after.firefox() / "abcd.default" / "places.sqlite-wal", "journal");

  auto restored = after.sandbox.run({"restore", "--from", from, "--items", "favorites"});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_EQ(read_file_bytes(after.chrome() / "Default" / "Bookmarks"), "{\"roots\": \"before\"}")
      << restored.out;
  EXPECT_EQ(read_file_bytes(after.chrome() / "Default" / "Bookmarks.tarvik-old"),
            "{\"roots\": \"new system\"}");
  fs::path places = after.firefox() / "abcd.default";
  EXPECT_EQ(read_file_bytes(places / "places.sqlite"), "SQLite format 3 before");
  EXPECT_EQ(read_file_bytes(places / "places.sqlite.tarvik-old"), "SQLite format 3 new");
  EXPECT_FALSE(fs::exists(places / "places.sqlite-wal"));
  EXPECT_EQ(read_file_bytes(places / "places.sqlite-wal.tarvik-old"), "journal");
  EXPECT_EQ(read_file_bytes(places / "favicons.sqlite"), "SQLite format 3 icons");
  EXPECT_FALSE(fs::exists(after.chrome() / "Profile 1")) << "no profile is made";
  fs::path left = after.desktop() / "重装前的浏览器书签";
  EXPECT_EQ(read_file_bytes(left / "chrome-Profile 1" / "Bookmarks"), "{\"roots\": \"work\"}");
  EXPECT_TRUE(
      has(read_file_bytes(left / "说明.txt"), "chrome-Profile 1：Chrome / Edge 的书签文件"));
  EXPECT_TRUE(has(restored.out,
                  "  bookmarks chrome-Default: back in the profile, its own kept as "
                  "Bookmarks.tarvik-old\n"))
      << restored.out;
  EXPECT_TRUE(has(restored.out, "  bookmarks chrome-Profile 1: left in ")) << restored.out;

  auto again = after.sandbox.run({"restore", "--from", from, "--items", "favorites"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "  bookmarks chrome-Default: already in the profile\n")) << again.out;
  EXPECT_FALSE(fs::exists(after.chrome() / "Default" / "Bookmarks.tarvik-old-2"));

  // A profile's second file changed in the backup: nothing of the profile moves, and the first
  // file's copy, checked already, goes too.
  write_file_bytes(places / "places.sqlite", "SQLite format 3 newer");
  write_file_bytes(places / "favicons.sqlite", "SQLite format 3 newer icons");
  // The one the restore copies second, so that the first is already written.
  Json listed = Json::parse(read_file_bytes(only_backup(b.volume) / "manifest.json"))["files"];
  std::vector<std::string> firefox_files;
  for (const Json& file : listed) {
    std::string path = file["path"];
    if (path.ends_with(".sqlite")) firefox_files.push_back(path);
  }
  ASSERT_EQ(firefox_files.size(), 2u);
  write_file_bytes(only_backup(b.volume) / firefox_files[1], "changed in the backup");
  auto changed = after.sandbox.run({"restore", "--from", from, "--items", "favorites"});
  ASSERT_EQ(changed.exit_status, 0) << changed.err;
  EXPECT_TRUE(has(changed.out,
                  "  bookmarks firefox-abcd.default: not restored: its bookmarks are not what the "
                  "manifest says\n"))
      << changed.out;
  EXPECT_EQ(read_file_bytes(places / "places.sqlite"), "SQLite format 3 newer");
  EXPECT_EQ(read_file_bytes(places / "favicons.sqlite"), "SQLite format 3 newer icons");
  for (const auto& entry : fs::directory_iterator(places))
    EXPECT_FALSE(entry.path().string().ends_with(".tarvik-part")) << entry.path();

  if (!under_wine()) {  // a running Chrome holds its lock; Wine's share locks are its own
    write_file_bytes(after.chrome() / "Default" / "Bookmarks", "{\"roots\": \"edited\"}");
    fs::create_symlink("pc-01-4242", after.chrome() / "SingletonLock");
    auto running = after.sandbox.run({"restore", "--from", from, "--items", "favorites"});
    ASSERT_EQ(running.exit_status, 0) << running.err;
    EXPECT_TRUE(has(running.out,
                    "  bookmarks chrome-Default: not restored: chrome is running: close it and "
                    "restore again\n"))
        << running.out;
    EXPECT_EQ(read_file_bytes(after.chrome() / "Default" / "Bookmarks"), "{\"roots\": \"edited\"}");
  }
}

// A restore stopped at any instant leaves only whole files under their names, and the run after
// it leaves what one run leaves.
TEST(Restore, AStopMidwayAndASecondRunLeaveWhatOneRunLeaves) {
  BackupSandbox b;
  Profile profile(b.sandbox);
  for (int i = 0; i < 48; ++i) {
    std::string bytes(4 << 20, static_cast<char>('a' + i % 26));
    bytes.replace(0, 8, std::to_string(10000000 + i));
    write_file_bytes(profile.documents / "bulk" / (std::to_string(100 + i) + ".bin"), bytes);
  }
  auto made = b.sandbox.run({"prepare", "--backup", "documents", "--backup-allow-skips"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  fs::path backup = only_backup(b.volume);
  const std::string from = b.volume_folder_text(backup);
  std::map<std::string, std::string> whole = tree_of(backup / "documents");

  Reinstalled after(b);
  {
    auto running = after.sandbox.start({"restore", "--from", from});
    // Stopped once its first file is in place, or when it has ended by then.
    for (int i = 0; i < 6000 && !fs::exists(after.documents() / "bulk" / "100.bin"); ++i)
      std::this_thread::sleep_for(10ms);
    running.end();
  }
  for (const auto& [path, bytes] : tree_of(after.documents())) {
    if (path.ends_with(".tarvik-part")) continue;
    EXPECT_TRUE(whole.contains(path) && whole[path] == bytes) << path << " is not whole";
  }
  auto second = after.sandbox.run({"restore", "--from", from});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_TRUE(tree_of(after.documents()) == whole) << second.out;
}

}  // namespace
