// The client's workers with the real agent it carries, in a sandbox of their own: stand-ins for
// powershell and shutdown first on PATH, the images served by the loopback console on
// 127.0.0.1. The worker routines run on the test's thread; their events are collected.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "agent/paths.hpp"
#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "desk/agent_run.hpp"
#include "desk/carried_agent.hpp"
#include "desk/embedded_agent.hpp"
#include "desk/flows.hpp"
#include "support/agent_sandbox.hpp"
#include "support/client_sandbox.hpp"
#include "support/wim_images.hpp"

namespace desk {
// Events as the window would show them, for readable failures.
void PrintTo(const BackupIncompleteEvent& e, std::ostream* out) { *out << "Question " << e.text; }
void PrintTo(const StepEvent& e, std::ostream* out) {
  *out << "Step " << static_cast<unsigned>(e.step) << " " << e.text;
}
void PrintTo(const DoneEvent& e, std::ostream* out) { *out << "Done " << e.text; }
void PrintTo(const FailedEvent& e, std::ostream* out) {
  *out << "Failed " << e.text << " (kind " << static_cast<int>(e.kind) << ")";
}
void PrintTo(const ProgressEvent& e, std::ostream* out) {
  *out << "Progress " << wire_name(e.progress.step);
}
}  // namespace desk

namespace {

namespace fs = std::filesystem;
using namespace desk;
using testing_support::has;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;
using Events = std::vector<JobEvent>;

using testing_support::home_and_pro_image;

// The client sandbox in this process: its environment set, its stand-ins written, its working
// directory entered, where the client keeps its agents, and the agent it carries.
struct WorkersSandbox {
  testing_support::ClientSandbox sandbox;
  testing_support::ScopedEnv env;
  fs::path previous_dir = fs::current_path();
  AgentLocations locations;
  std::string carried{embedded_agent()};
  // The answer, given before the flow asks, when an incomplete backup asks one.
  std::optional<bool> answer;
  // The catalog's PE bundle, served by the console.
  PeSource pe;

  WorkersSandbox() {
    // One image holds both editions: each pull finds its own in it.
    sandbox.serve_image("win11-pro-x64", home_and_pro_image());
    sandbox.serve_image("win11-home-x64", home_and_pro_image());
    sandbox.serve_pe_bundle();
    sandbox.start_console();
    pe = {sandbox.console().url("/files/pe.zip"), ""};
    for (const char* name : {"powershell", "shutdown"})
      testing_support::write_recording_stub(sandbox.stubs_dir() / name);
    sandbox.apply(env);
    fs::current_path(sandbox.work_dir());
    locations = {sandbox.client_dir() / "corvane", paths::data_dir() / "client"};
  }
  ~WorkersSandbox() { fs::current_path(previous_dir); }

  // A stand-in agent that notes each run in "{its path}.runs", reports each step done on the
  // client's channel as the agent does, and exits with `install_exit` for install (reporting
  // the restart only for 0), 0 otherwise.
  static std::string stand_in_agent(int install_exit = 0) {
    std::string code = std::to_string(install_exit);
    return "#!/bin/sh\necho \"$*\" >> \"$0.runs\"\n"
           "say() { [ -n \"$CORVANE_REPORT_PIPE\" ] && echo \"$1\" >&\"$CORVANE_REPORT_PIPE\"; }\n"
           "case \"$1\" in\n"
           "  image) say '{\"image\": {\"sku\": \"s\", \"path\": \"i.wim\", \"sha256\": \"00\"}}' "
           ";;\n"
           "  prepare) say '{\"prepared\": {\"pe_dir\": \"pe\", \"image_path\": \"i.wim\"}}' ;;\n"
           "  install) [ " +
           code + " = 0 ] && say '{\"restart\": {\"delay_seconds\": 8}}'; exit " + code +
           " ;;\n"
           "esac\nexit 0\n";
  }
  static void put_stand_in_agent(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_file_bytes(path, stand_in_agent());
    fs::permissions(path, fs::perms::owner_all);
  }
  std::shared_ptr<FlowControl> control() const {
    auto made = std::make_shared<FlowControl>();
    if (answer) made->answer(*answer);
    return made;
  }
};

// The events a worker sent, but where a step stood: how often that is said depends on the
// machine's pace (`progress` gets those).
template <class Worker>
Events events_of(Worker worker, std::vector<StepProgress>* progress = nullptr) {
  auto [sender, receiver] = make_channel<JobEvent>();
  worker(std::move(sender));
  Events events;
  for (auto got = receiver.try_receive(); got.status == ReceiveStatus::Message;
       got = receiver.try_receive()) {
    if (auto* reading = std::get_if<ProgressEvent>(&*got.message)) {
      if (progress != nullptr) progress->push_back(reading->progress);
      continue;
    }
    events.push_back(std::move(*got.message));
  }
  return events;
}

Events pull(const WorkersSandbox& s, PullRequest request,
            std::vector<StepProgress>* progress = nullptr) {
  return events_of(
      [&](Sender<JobEvent> sender) {
        run_image_pull(std::move(sender), std::move(request), s.locations, s.carried, s.control());
      },
      progress);
}

// The install of `sku` from its address on the console, with the sandbox's PE bundle.
desk::InstallRequest install_of(const WorkersSandbox& s, const std::string& sku, bool confirm_wipe,
                                std::vector<std::string> backup = {}) {
  return desk::InstallRequest{
      {sku, s.sandbox.image_url(sku)}, confirm_wipe, std::move(backup), s.pe};
}

Events install_flow(const WorkersSandbox& s, desk::InstallRequest request) {
  return events_of([&](Sender<JobEvent> sender) {
    run_install_flow(std::move(sender), std::move(request), s.locations, s.carried, s.control());
  });
}

std::string text_of(const JobEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ProgressEvent>) {
          return std::string(wire_name(e.progress.step));
        } else {
          return e.text;
        }
      },
      event);
}

// The events with "{agent}" in a text standing for the agent's private copy, and
// "{private_dir}" for its folder.
Events with_agent(Events events, const desk::AgentLocations& locations) {
  auto replace = [](std::string& text, std::string_view name, const std::string& value) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
  };
  for (auto& event : events) {
    std::visit(
        [&](auto& e) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, ProgressEvent>) {
            replace(e.text, "{agent}", path_text(locations.private_copy()));
            replace(e.text, "{private_dir}", path_text(locations.private_dir));
          }
        },
        event);
  }
  return events;
}

TEST(DeskWorkers, ImagePullWritesTheCarriedAgentAndRunsIt) {
  WorkersSandbox s;
  std::string url = s.sandbox.image_url("win11-pro-x64");
  Events events = pull(s, {"win11-pro-x64", "  " + url + " "});
  std::string agent = s.locations.private_copy().string();
  EXPECT_EQ(events, (Events{StepEvent{FlowStep::Pull, texts::kPullingImage},
                            StepEvent{FlowStep::Pull, texts::kPullingImage},
                            DoneEvent{"镜像已就绪，可点「安装此系统」。"}}))
      << text_of(events.back());
  EXPECT_TRUE(read_file_bytes(agent) == embedded_agent()) << "byte for byte";
  // The copy is checked against the digest the build took, not by hashing the carried bytes.
  EXPECT_EQ(embedded_agent_sha256(), Sha256::hex(embedded_agent()));
  struct stat info {};
  ASSERT_EQ(stat(agent.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755);
  EXPECT_TRUE(read_file_bytes(paths::images_dir() / "win11-pro-x64.wim") == home_and_pro_image());
  for (const auto& entry : fs::directory_iterator(s.locations.private_dir)) {
    EXPECT_TRUE(entry.path().filename() == "corvane" || entry.path().extension() == ".json")
        << "no temporary file left: " << entry.path();
  }
  EXPECT_FALSE(fs::exists(s.locations.beside_client)) << "nothing written beside the client";
}

// The install flow pulls the chosen edition first, whatever was downloaded before, then stages
// that one and restarts; on the USB target nothing is to be wiped.
TEST(DeskWorkers, InstallPullsTheChosenEditionThenPreparesAndInstalls) {
  struct Case {
    const char* why;
    std::optional<std::string> pulled_before;  // a download only of this SKU first
    std::string chosen;
    bool confirm_wipe;
  } cases[] = {
      {"this computer, nothing downloaded before", std::nullopt, "win11-pro-x64", true},
      {"this computer, the same edition downloaded before", "win11-pro-x64", "win11-pro-x64", true},
      {"this computer, another edition downloaded before", "win11-pro-x64", "win11-home-x64", true},
      {"the USB mode, nothing downloaded before", std::nullopt, "win11-home-x64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WorkersSandbox s;
    if (c.pulled_before) {
      ASSERT_TRUE(std::holds_alternative<DoneEvent>(
          pull(s, {*c.pulled_before, s.sandbox.image_url(*c.pulled_before)}).back()));
    }
    std::string url = s.sandbox.image_url(c.chosen);
    Events events = install_flow(s, install_of(s, c.chosen, c.confirm_wipe));
    EXPECT_EQ(events, (Events{StepEvent{FlowStep::Pull, texts::kStartingInstall},
                              StepEvent{FlowStep::Pull, texts::kPullingImage},
                              StepEvent{FlowStep::Prepare, "正在准备 PE…"},
                              StepEvent{FlowStep::Restart, "准备重启进入Tarvik PE…"},
                              DoneEvent{c.confirm_wipe ? texts::kRestartScheduledWipe
                                                       : texts::kRestartScheduledDryRun}}))
        << text_of(events.back());
    std::string job = read_file_bytes(paths::job_dir() / "job.json");
    EXPECT_TRUE(has(job, "\"image_sku\": \"" + c.chosen + "\"")) << job;
    EXPECT_TRUE(has(job, std::string("\"confirm_wipe\": ") + (c.confirm_wipe ? "true" : "false")));
    EXPECT_TRUE(
        has(job, std::string("\"image_index\": ") + (c.chosen == "win11-pro-x64" ? "2" : "1")))
        << "the chosen edition is staged: " << job;
    EXPECT_EQ(read_file_bytes(s.sandbox.stubs_dir() / "shutdown.args"),
              "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  }
}

TEST(DeskWorkers, FailuresEndTheFlowWithTheirReason) {
  struct Case {
    const char* why;
    std::function<void(WorkersSandbox&)> arrange;
    std::function<Events(WorkersSandbox&, const std::string& url)> run;
    std::string served;  // the image's path on the console: "{url}" in a text
    Events expected;     // "{agent}" in a text stands for the agent's private copy
  } cases[] = {
      {"a pull the server refuses: the agent's reason follows the exit code",
       nullptr,
       [](WorkersSandbox& s, const std::string& url) {
         return pull(s, {"win11-pro-x64", url});
       },
       "/files/none.wim",
       {StepEvent{FlowStep::Pull, texts::kPullingImage},
        StepEvent{FlowStep::Pull, texts::kPullingImage},
        FailedEvent{"拉取镜像失败（exit 1）：refusing unverified download from {url}: pass sha256 "
                    "or publish {url}.sha256",
                    ErrorKind::NoChecksum}}},
      {"a boot script that fails with lines of Chinese and English: one safe line, cut",
       [](WorkersSandbox& s) {
         write_file_bytes(
             s.sandbox.stubs_dir() / "powershell",
             "#!/bin/sh\nprintf '无法写入启动项\\r\\n\\033[31mBCD store locked\\r\\n'\n"
             "for i in $(seq 60); do printf '访问被拒绝 ' >&2; done\nexit 1\n");
       },
       [](WorkersSandbox& s, const std::string& url) {
         return install_flow(s, {{"win11-pro-x64", url}, true, {}, s.pe});
       },
       "/files/win11-pro-x64.wim",
       {StepEvent{FlowStep::Pull, texts::kStartingInstall},
        StepEvent{FlowStep::Pull, texts::kPullingImage},
        StepEvent{FlowStep::Prepare, "正在准备 PE…"},
        FailedEvent{"准备 PE失败（exit 1）：Apply-BootOnce.ps1 failed: 无法写入启动项 "
                    "\\u{1b}[31mBCD store "
                    "locked 访问被拒绝 访问被拒绝 …"}}},
      {"install ending with 2, no reason given",
       [](WorkersSandbox& s) { s.carried = WorkersSandbox::stand_in_agent(2); },
       [](WorkersSandbox& s, const std::string&) {
         return install_flow(s, {{"win11-pro-x64", ""}, false});
       },
       "",
       {StepEvent{FlowStep::Pull, texts::kStartingInstall},
        StepEvent{FlowStep::Pull, texts::kPullingImage},
        StepEvent{FlowStep::Prepare, "正在准备 PE…"},
        StepEvent{FlowStep::Restart, "准备重启进入Tarvik PE…"},
        FailedEvent{"安排重启失败（exit 2）"}}},
      {"an agent that crashes: the kind says so, and that running it again resumes",
       [](WorkersSandbox& s) { s.carried = "#!/bin/sh\nkill -SEGV $$\n"; },
       [](WorkersSandbox& s, const std::string&) {
         return pull(s, {"win11-pro-x64", ""});
       },
       "",
       {StepEvent{FlowStep::Pull, texts::kPullingImage},
        StepEvent{FlowStep::Pull, texts::kPullingImage},
        FailedEvent{"拉取镜像失败（exit 139）", ErrorKind::Crashed}}},

      {"an agent ended from outside with status 0, as Wine ends one whose console closed: "
       "nothing done is no success",
       [](WorkersSandbox& s) { s.carried = "#!/bin/sh\nexit 0\n"; },
       [](WorkersSandbox& s, const std::string& url) {
         return pull(s, {"win11-pro-x64", url});
       },
       "/files/win11-pro-x64.wim",
       {StepEvent{FlowStep::Pull, texts::kPullingImage},
        StepEvent{FlowStep::Pull, texts::kPullingImage},
        FailedEvent{"拉取镜像没有完成就结束了", ErrorKind::Unfinished}}},
      {"an agent that cannot start says why",
       [](WorkersSandbox& s) { s.carried = "not a program"; },
       [](WorkersSandbox& s, const std::string&) {
         return pull(s, {"win11-pro-x64", ""});
       },
       "",
       {StepEvent{FlowStep::Pull, texts::kPullingImage},
        StepEvent{FlowStep::Pull, texts::kPullingImage},
        FailedEvent{"拉取镜像无法启动：run {agent}: Exec format error"}}},
      {"an agent that cannot be written",
       [](WorkersSandbox& s) {
         write_file_bytes(s.sandbox.root() / "file", "not a directory");
         s.locations.private_dir = s.sandbox.root() / "file" / "client";
       },
       [](WorkersSandbox& s, const std::string&) {
         return pull(s, {"win11-pro-x64", ""});
       },
       "",
       {StepEvent{FlowStep::Pull, texts::kPullingImage},
        FailedEvent{"释放组件失败 create {private_dir}: Not a directory"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WorkersSandbox s;
    if (c.arrange) c.arrange(s);
    std::string url = s.sandbox.console().url(c.served);
    Events expected = with_agent(c.expected, s.locations);
    for (auto& event : expected) {
      std::visit(
          [&](auto& e) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, ProgressEvent>) {
              for (std::size_t at; (at = e.text.find("{url}")) != std::string::npos;)
                e.text.replace(at, 5, url);
            }
          },
          event);
    }
    Events events = c.run(s, url);
    // A text ending in "…" stands for one that begins with the rest and is cut there.
    std::string& last = std::get<FailedEvent>(expected.back()).text;
    if (last.ends_with(" …") && !events.empty()) {
      std::string text = text_of(events.back());
      EXPECT_TRUE(text.starts_with(last.substr(0, last.size() - 3)) && text.ends_with("…")) << text;
      std::string reason = text.substr(text.find("：") + 3);
      EXPECT_LE(reason.size(), desk::kLongestReason) << reason;
      EXPECT_TRUE(is_valid_utf8(reason)) << "cut at a whole character: " << reason;
      last = text;
    }
    EXPECT_EQ(events, expected);
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(s.locations.private_dir, none)) {
      EXPECT_FALSE(entry.path().extension() == ".error") << "no error file left: " << entry.path();
    }
  }
}

// A full disk: the report cannot be written there, and yet the kind of failure, the folder and
// the room needed reach the window (on the agent's channel).
TEST(DeskWorkers, AFullDiskSaysWhereAndHowMuch) {
  if (geteuid() != 0) GTEST_SKIP() << "mounts a small file system: root only";
  WorkersSandbox s;
  fs::path images = paths::images_dir();
  fs::create_directories(images);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=1m tmpfs '" + images.string() + "'").c_str()), 0);
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{images};
  Events events = pull(s, {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")});
  ASSERT_FALSE(events.empty());
  auto* failed = std::get_if<FailedEvent>(&events.back());
  ASSERT_NE(failed, nullptr) << text_of(events.back());
  EXPECT_EQ(failed->kind, ErrorKind::DiskFull) << failed->text;
  EXPECT_TRUE(failed->text.starts_with("拉取镜像失败（exit 1）：not enough room for "))
      << failed->text;
  ASSERT_TRUE(failed->shortage);
  EXPECT_EQ(failed->shortage->folder, images.string());
  EXPECT_GE(failed->shortage->needed, home_and_pro_image().size() - (1u << 20));
  EXPECT_EQ(failure_sentence(*failed), "磁盘空间不足：" + images.string() + " 还需要 " +
                                           format_byte_count(failed->shortage->needed) +
                                           "。请清理出空间后再试。");
}

// Where the pull stands reaches the window a few times a second while it runs.
TEST(DeskWorkers, TheWindowHearsWhereAPullStands) {
  WorkersSandbox s;
  // 640 KiB a piece of 128 KiB every 300 ms: a second and a half, several readings.
  s.sandbox.serve_image("slow", std::string(640 << 10, 's'));
  std::vector<StepProgress> progress;
  PullRequest slow{"slow", s.sandbox.slow_image_url("slow")};
  slow.edition_id = "Professional";  // a SKU nothing else describes
  Events events = pull(s, slow, &progress);
  ASSERT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
  ASSERT_FALSE(progress.empty());
  bool downloading = false, grew = false;
  std::uint64_t last = 0;
  for (const StepProgress& reading : progress) {
    if (reading.step != ProgressStep::DownloadingImage) continue;
    downloading = true;
    grew = grew || reading.done > last;
    last = reading.done;
  }
  EXPECT_TRUE(downloading && grew)
      << progress.size() << " readings, the last " << wire_name(progress.back().step);
}

// Before the confirmation: where the backup would go and whether there is a bundle to stage,
// from the agent, with nothing written.
TEST(DeskWorkers, TheCheckBeforeTheConfirmation) {
  auto check_of = [](WorkersSandbox& s, CheckRequest request) {
    auto [sender, receiver] = make_channel<InstallCheck>();
    run_install_check(std::move(sender), std::move(request), s.locations, s.carried);
    auto got = receiver.try_receive();
    EXPECT_EQ(got.status, ReceiveStatus::Message);
    return got.message.value_or(InstallCheck{});
  };
  {
    WorkersSandbox s;
    InstallCheck check = check_of(s, {{"desktop", "documents"}, s.pe});
    EXPECT_FALSE(check.failed);
    EXPECT_FALSE(check.pe_problem);
    ASSERT_TRUE(check.backup_destination)
        << (check.backup_problem ? check.backup_problem->text : "");
    EXPECT_EQ(*check.backup_destination, s.sandbox.second_disk().string());
    EXPECT_EQ(check.backup_needed, (64u << 20) + std::string("desktop notes\n").size())
        << "the desktop's file and the margin";
    EXPECT_GT(check.backup_free, 0u);
    EXPECT_FALSE(fs::exists(s.sandbox.second_disk() / "TarvikBackup")) << "nothing written";
    EXPECT_FALSE(fs::exists(paths::job_dir() / "job.json"));
  }
  {
    WorkersSandbox s;
    s.env.set("CORVANE_VOLUMES", "");  // one disk: nowhere to put it
    InstallCheck check = check_of(s, {{"desktop"}, std::nullopt});
    ASSERT_TRUE(check.backup_problem);
    EXPECT_EQ(check.backup_problem->kind, ErrorKind::NoBackupDestination);
    ASSERT_TRUE(check.pe_problem) << "no bundle named, none staged before";
    EXPECT_EQ(check.pe_problem->kind, ErrorKind::NoPeSource);
  }
}

// The install on this computer backs the ticked items up first, and the run log says where to.
// What the backup had to leave out (here the favourites this user has not) is put to the user
// before any wipe: yes goes on, no stops with the disk left as it is. With no disk to take the
// Choosing Pro stages Pro: the index in the job comes from the image the client pulled.
TEST(DeskWorkers, TheEditionChosenIsTheIndexStaged) {
  WorkersSandbox s;
  fs::path made = s.sandbox.root() / "made";
  ASSERT_NO_FATAL_FAILURE(testing_support::make_wim(
      made, "multi.wim", {{"Windows 11 Home", "Core"}, {"Windows 11 Pro", "Professional"}}));
  std::string url = s.sandbox.serve_image("multi", read_file_bytes(made / "multi.wim"));
  Events events = install_flow(s, desk::InstallRequest{{"win11-pro-x64", url}, false, {}, s.pe});
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
  std::string job = read_file_bytes(paths::job_dir() / "job.json");
  EXPECT_TRUE(has(job, "\"image_index\": 2,")) << job;
  EXPECT_TRUE(has(job, "\"image_edition\": \"Professional\",")) << job;
}

// backup, prepare fails with the agent's reason and arms nothing.
TEST(DeskWorkers, TheInstallBacksUpFirst) {
  struct Case {
    const char* why;
    bool go_on;
    bool takes_back_start;  // the bundle has a script that takes the one-time start back
  } cases[] = {
      {"the user goes on", true, false},
      {"the user stops: the next start is PE's, a dry run", false, false},
      {"the user stops: the bundle takes the one-time start back", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const bool go_on = c.go_on;
    WorkersSandbox s;
    s.answer = go_on;
    if (c.takes_back_start) s.sandbox.serve_pe_bundle(true);
    write_file_bytes(s.sandbox.root() / "home" / "Documents" / "b.txt", std::string(3000, 'b'));
    // A link is never followed: what it stands for is lost with the disk.
    fs::create_directory_symlink("/etc", s.sandbox.root() / "home" / "Documents" / "settings");
    fs::path disk = s.sandbox.second_disk();
    desk::InstallRequest request =
        install_of(s, "win11-pro-x64", true, {"desktop", "documents", "favorites", "drivers"});
    Events events = install_flow(s, request);
    ASSERT_GE(events.size(), 6u);
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(disk / "TarvikBackup"))
      folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    // The run log lists what was left out, a block apart; the question only what is lost.
    EXPECT_EQ(events[3],
              (JobEvent{StepEvent{FlowStep::Prepare,
                                  "备份完成：" + folders[0].string() +
                                      "，共 3 个文件，3.0 KiB，跳过 2 个，清单见 " +
                                      (folders[0] / "manifest.json").string() +
                                      "\n│ 文档/settings：是链接，没有跟着备份它指向的内容"
                                      "\n│ 收藏夹：这个用户没有这个文件夹"}}));
    EXPECT_EQ(events[4],
              (JobEvent{BackupIncompleteEvent{"文档/settings：是链接，没有跟着备份它指向的内容"}}));
    std::string job = read_file_bytes(paths::job_dir() / "job.json");
    EXPECT_TRUE(has(job, "\"backup_dir\": ")) << job;
    if (go_on) {
      EXPECT_EQ(events[5],
                (JobEvent{StepEvent{FlowStep::Prepare,
                                    "已确认继续安装；没有备份的文件会随磁盘清除而丢失。"}}));
      EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
      EXPECT_TRUE(has(job, "\"confirm_wipe\": true")) << job;
    } else {
      EXPECT_EQ(events.back(),
                (JobEvent{c.takes_back_start
                              ? FailedEvent{texts::kCancelledStartTakenBack,
                                            ErrorKind::CancelledStartTakenBack}
                              : FailedEvent{texts::kCancelledAfterBackup, ErrorKind::Cancelled}}))
          << "the user's no, not a failure";
      EXPECT_TRUE(has(job, "\"confirm_wipe\": false")) << "no wipe armed: " << job;
      EXPECT_TRUE(has(read_file_bytes(s.sandbox.stubs_dir() / "powershell.args"),
                      c.takes_back_start ? "Remove-BootOnce.ps1" : "Apply-BootOnce.ps1"));
      EXPECT_EQ(read_file_bytes(s.sandbox.stubs_dir() / "shutdown.args"), "/a\n")
          << "no restart, only the take-back of one";
    }
  }

  WorkersSandbox s;
  s.env.set("CORVANE_VOLUMES", "");  // no volume to take them
  Events events = install_flow(s, install_of(s, "win11-pro-x64", true, {"desktop", "documents"}));
  ASSERT_TRUE(std::holds_alternative<FailedEvent>(events.back()));
  EXPECT_EQ(std::get<FailedEvent>(events.back()).kind, ErrorKind::NoBackupDestination);
  EXPECT_EQ(text_of(events[events.size() - 2]), "正在准备 PE…") << "failed at step 1";
  std::string failed = text_of(events.back());
  EXPECT_TRUE(failed.starts_with("准备 PE失败（exit 1）：back up: no volume outside disk ") &&
              failed.ends_with(" has room for 64.0 MiB of backup; free space: none found"))
      << failed;
  EXPECT_FALSE(fs::exists(paths::job_dir() / "job.json")) << "nothing armed";
  EXPECT_FALSE(fs::exists(s.sandbox.stubs_dir() / "shutdown.args")) << "no restart";
}

// The client runs only the agent it carries, from the copy in a folder of this user's alone:
// an agent put beside it (a Downloads folder) or in the machine-wide folder never runs. Without
// such a folder, the file beside the client runs only when it holds the carried bytes.
// The Usb screen's list, then the write of the disk chosen: the edition pulled, the disk
// written and read back, the rail's steps as the agent's, and what was written in words.
TEST(DeskWorkers, AUsbDiskListedThenWritten) {
  WorkersSandbox s;
  auto [list_sender, list_receiver] = make_channel<UsbDiskList>();
  run_usb_list(std::move(list_sender), s.locations, s.carried);
  auto listed = list_receiver.try_receive();
  ASSERT_EQ(listed.status, ReceiveStatus::Message);
  ASSERT_FALSE(listed.message->failed) << listed.message->failed->text;
  ASSERT_EQ(listed.message->disks.size(), 1u);
  const UsbDisk disk = listed.message->disks[0];
  EXPECT_EQ(disk.id, path_text(s.sandbox.stick()));
  EXPECT_EQ(disk.label, "Test disk stick.img 67 MB");
  EXPECT_EQ(disk.size, testing_support::ClientSandbox::kStickBytes);
  EXPECT_FALSE(disk.serial.empty());

  desk::UsbWriteRequest request{
      {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")}, disk, s.pe};
  std::vector<StepProgress> progress;
  Events events = events_of(
      [&](Sender<JobEvent> sender) {
        run_usb_write_flow(std::move(sender), request, s.locations, s.carried, s.control());
      },
      &progress);
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
  std::vector<FlowStep> steps;
  for (const JobEvent& event : events) {
    if (auto* step = std::get_if<StepEvent>(&event)) {
      if (steps.empty() || steps.back() != step->step) steps.push_back(step->step);
    }
  }
  EXPECT_EQ(steps, (std::vector<FlowStep>{FlowStep::Pull, FlowStep::Prepare, FlowStep::Restart,
                                          FlowStep::ApplyImage}));
  // The bundle's five files, the job and its answer file, the image.
  std::string done = text_of(events.back());
  EXPECT_TRUE(done.starts_with("已写入并校验 Test disk stick.img 67 MB：8 个文件，共 ")) << done;
  EXPECT_TRUE(
      done.ends_with(std::string("。这块U盘以 UEFI 方式启动（传统 BIOS 电脑不能从它启动）。") +
                     texts::kUsbHowToBoot))
      << done;
  std::string written = read_file_bytes(s.sandbox.stick());
  EXPECT_EQ(written.substr((1 << 20) + 82, 8), "FAT32   ");
  // A disk other than the one listed is not written.
  desk::UsbWriteRequest stale = request;
  stale.disk.serial = "another stick";
  events = events_of([&](Sender<JobEvent> sender) {
    run_usb_write_flow(std::move(sender), stale, s.locations, s.carried, s.control());
  });
  ASSERT_TRUE(std::holds_alternative<FailedEvent>(events.back()));
  EXPECT_EQ(std::get<FailedEvent>(events.back()).kind, ErrorKind::DiskChanged);
}

TEST(DeskWorkers, WhichAgentRuns) {
  {
    WorkersSandbox s;  // another program put beside the client: never run, left as it is
    WorkersSandbox::put_stand_in_agent(s.locations.beside_client);
    std::string before = read_file_bytes(s.locations.beside_client);
    Events events = pull(s, {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")});
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
    EXPECT_EQ(text_of(events[1]), texts::kPullingImage) << "no command line in what is shown";
    EXPECT_FALSE(fs::exists(s.locations.beside_client.string() + ".runs")) << "never ran";
    EXPECT_EQ(read_file_bytes(s.locations.beside_client), before);
  }
  {
    WorkersSandbox s;  // a foreign agent in the machine-wide folder: never run
    fs::path machine_wide = paths::kit_root() / "corvane";
    WorkersSandbox::put_stand_in_agent(machine_wide);
    Events events = pull(s, {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")});
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
    EXPECT_FALSE(fs::exists(machine_wide.string() + ".runs"));
  }
  {
    WorkersSandbox s;  // a private copy someone changed: written anew before it runs
    WorkersSandbox::put_stand_in_agent(s.locations.private_copy());
    Events events = pull(s, {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")});
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
    EXPECT_TRUE(read_file_bytes(s.locations.private_copy()) == embedded_agent());
    EXPECT_FALSE(fs::exists(s.locations.private_copy().string() + ".runs"));
    struct stat info {};
    ASSERT_EQ(stat(s.locations.private_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700) << "a folder of this user's alone";
  }
  {
    WorkersSandbox s;  // no private folder: beside the client, only the carried bytes
    s.locations.private_dir.clear();
    WorkersSandbox::put_stand_in_agent(s.locations.beside_client);
    EXPECT_EQ(pull(s, {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")}).back(),
              (JobEvent{FailedEvent{"未找到 corvane.exe"}}));
    EXPECT_FALSE(fs::exists(s.locations.beside_client.string() + ".runs"));
    fs::remove(s.locations.beside_client);
    Events events = pull(s, {"win11-pro-x64", s.sandbox.image_url("win11-pro-x64")});
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
    EXPECT_TRUE(read_file_bytes(s.locations.beside_client) == embedded_agent());
  }
}

// Another user swaps the machine-wide agent while prepare runs (the boot-entry script does it
// here): install, minutes later, must not run what was swapped in.
TEST(DeskWorkers, ASwappedMachineWideAgentNeverRuns) {
  WorkersSandbox s;
  fs::path machine_wide = paths::kit_root() / "corvane";
  fs::create_directories(machine_wide.parent_path());
  write_file_bytes(machine_wide, std::string(embedded_agent()));
  fs::permissions(machine_wide, fs::perms::owner_all);
  fs::path planted = s.sandbox.root() / "planted";
  WorkersSandbox::put_stand_in_agent(planted);
  write_file_bytes(s.sandbox.stubs_dir() / "powershell",
                   "#!/bin/sh\ncp '" + planted.string() + "' '" + machine_wide.string() + "'\n");

  Events events = install_flow(s, install_of(s, "win11-pro-x64", true));
  EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << text_of(events.back());
  EXPECT_TRUE(read_file_bytes(machine_wide).starts_with("#!/bin/sh"))
      << "the swap happened during prepare";
  EXPECT_FALSE(fs::exists(machine_wide.string() + ".runs")) << "the swapped file never ran";
  EXPECT_EQ(read_file_bytes(s.sandbox.stubs_dir() / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n")
      << "install ran, from the checked bytes";
  EXPECT_FALSE(fs::exists(s.locations.beside_client)) << "nothing beside the client";
}

// Stopped at its restart ("停止", or the window closed), the install takes back what its agent
// may have done: the wipe disarmed and the restart taken back (shutdown /a), and it says so.
TEST(DeskWorkers, AnInstallStoppedAtItsRestartTakesBackTheRestartAndTheWipe) {
  struct Case {
    const char* why;
    int abort_exit;  // what "shutdown /a" answers
    FailedEvent expected;
    const char* sentence;
  } cases[] = {
      {"the restart is taken back: nothing happens",
       0,
       {"安排重启已停止；已取消重启，磁盘 0 不会被清除", ErrorKind::RestartTakenBack},
       texts::kFailedRestartTakenBack},
      {"the restart stays, but the wipe is disarmed: the window says the PE only dry-runs",
       1,
       {"安排重启已停止；没能取消重启：取消重启失败（exit 1）：shutdown failed: stub "
        "shutdown err; the wipe is disarmed (confirm_wipe=false): the restart, if it comes, "
        "only dry-runs",
        ErrorKind::RestartLeftDryRun},
       texts::kFailedRestartLeftDryRun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WorkersSandbox s;
    fs::path go_on = s.sandbox.root() / "go-on";
    write_file_bytes(s.sandbox.stubs_dir() / "shutdown.wait", go_on.string());
    auto control = std::make_shared<FlowControl>();
    auto [sender, receiver] = make_channel<JobEvent>();
    std::thread worker([&, sender = std::move(sender)]() mutable {
      run_install_flow(std::move(sender), install_of(s, "win11-pro-x64", true), s.locations,
                       s.carried, control);
    });
    fs::path runs = s.sandbox.stubs_dir() / "shutdown.runs";
    for (int i = 0; i < 1200 && !fs::exists(runs); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(runs)) << "the restart is being scheduled";
    control->stop();
    write_file_bytes(s.sandbox.stubs_dir() / "shutdown.exit", std::to_string(c.abort_exit));
    write_file_bytes(go_on, "");  // the take-back's own shutdown answers at once
    worker.join();
    JobEvent last = FailedEvent{};
    for (auto got = receiver.try_receive(); got.status == ReceiveStatus::Message;
         got = receiver.try_receive())
      last = std::move(*got.message);
    EXPECT_EQ(last, JobEvent{c.expected});
    EXPECT_EQ(failure_sentence(std::get<FailedEvent>(last)), c.sentence);
    EXPECT_EQ(read_file_bytes(runs), "/r /t 8 /c Halvane: reboot to WinPE\n/a\n");
    EXPECT_TRUE(has(read_file_bytes(paths::job_dir() / "job.json"), "\"confirm_wipe\": false"));
  }
}

// Closing the window stops the flow: its agent ends with whatever it started, and a later
// agent run of the flow does not start.
TEST(DeskWorkers, AStoppedFlowEndsItsAgent) {
  WorkersSandbox s;
  s.carried = "#!/bin/sh\necho $$ > \"$0.pid\"\nsleep 30 &\necho $! > \"$0.child\"\nwait\n";
  auto control = std::make_shared<FlowControl>();
  auto [sender, receiver] = make_channel<JobEvent>();
  std::thread worker([&, sender = std::move(sender)]() mutable {
    run_image_pull(std::move(sender), {"win11-pro-x64", ""}, s.locations, s.carried, control);
  });
  // The shell makes the file before it writes the number: wait for the whole line.
  fs::path child = s.locations.private_copy().string() + ".child";
  auto child_pid = [&] {
    std::string text = fs::exists(child) ? read_file_bytes(child) : "";
    return text.ends_with("\n") ? text : std::string();
  };
  for (int i = 0; i < 500 && child_pid().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(child_pid().empty());
  auto started = std::chrono::steady_clock::now();
  control->stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "ended at once";
  Events events;
  for (auto got = receiver.try_receive(); got.status == ReceiveStatus::Message;
       got = receiver.try_receive())
    events.push_back(std::move(*got.message));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (JobEvent{FailedEvent{"拉取镜像已停止", ErrorKind::Stopped}}));
  // Ended: gone, or a zombie that nobody has reaped yet.
  std::string grandchild = "/proc/" + std::to_string(std::stoi(child_pid())) + "/stat";
  auto running = [&] {
    std::string stat = fs::exists(grandchild) ? read_file_bytes(grandchild) : "";
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
  };
  for (int i = 0; i < 100 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running()) << "what the agent started ended with it";
}

}  // namespace
