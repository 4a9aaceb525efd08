#include "desk/desk_app.hpp"

#include <cmath>
#include <thread>

#include "desk/embedded_agent.hpp"
#include "desk/machine_overview.hpp"
#include "desk/update_check.hpp"
#include "platform/platform.hpp"

namespace desk {

void ThreadWorkers::start_install_flow(Sender<JobEvent> events, bool confirm_wipe) {
  std::thread(run_install_flow, std::move(events), confirm_wipe, locations_, embedded_agent())
      .detach();
}

void ThreadWorkers::start_image_pull(Sender<JobEvent> events, std::string sku, std::string url) {
  std::thread(run_image_pull, std::move(events), std::move(sku), std::move(url), locations_,
              embedded_agent())
      .detach();
}

void ThreadWorkers::start_update_check(Sender<std::string> messages) {
  std::thread([messages = std::move(messages)]() mutable {
    check_for_update(std::move(messages));
  }).detach();
}

DeskApp make_desk_app(std::vector<Edition> editions, std::vector<std::string> overview_lines,
                      std::string image_url) {
  DeskApp app;
  app.editions = std::move(editions);
  app.groups = group_editions(app.editions);
  app.overview_lines = std::move(overview_lines);
  app.image_url = std::move(image_url);
  return app;
}

DeskApp desk_app_at_start_up() {
  std::string image_url = platform::env("DEFAULT_IMAGE_URL").value_or("");
  std::vector<Edition> editions = load_catalog();
  return make_desk_app(std::move(editions), snapshot_machine(), std::move(image_url));
}

void DeskApp::select_edition(std::size_t index) {
  if (index >= editions.size()) return;
  selected_edition = index;
  selected_sku = editions[index].sku;
}

void DeskApp::install(std::size_t index) {
  select_edition(index);
  target = screen == Screen::Usb ? Target::Usb : Target::Disk;
  confirm_wipe = target == Target::Disk;
  if (run_state == RunState::Running || index >= editions.size()) return;
  pending_install = PendingInstall{index, target};
}

void DeskApp::cancel_install() { pending_install.reset(); }

void DeskApp::confirm_install() {
  if (!pending_install) return;
  PendingInstall pending = *pending_install;
  pending_install.reset();
  if (run_state == RunState::Running) return;
  target = pending.target;
  confirm_wipe = target == Target::Disk;
  run_state = RunState::Running;
  step_index = 1;
  detail = "正在启动Tarvik PE 流程…";
  std::string label = edition_label(editions[pending.edition]);
  if (target == Target::Usb) {
    run_log.push_back("写入U盘：" + label + "。只格式化确认过的可移动磁盘。");
  } else {
    std::string ticked;
    for (std::size_t i = 0; i < kBackupItems.size(); ++i) {
      if (!backup_items[i]) continue;
      if (!ticked.empty()) ticked += "、";
      ticked += kBackupItems[i];
    }
    run_log.push_back(ticked.empty()
                          ? std::string("重装前不备份。")
                          : "重装前备份：" + ticked +
                                "。Windows 上存到 C 盘以外的分区，装完放进 Users\\Default。");
    run_log.push_back("安装到本机：" + label);
  }
  auto [sender, receiver] = make_channel<JobEvent>(wake);
  job_events = std::move(receiver);
  if (workers != nullptr) workers->start_install_flow(std::move(sender), confirm_wipe);
}

void DeskApp::download_only() {
  if (!groups.members.empty()) {
    const auto& shown = groups.members[std::min(selected_group, groups.members.size() - 1)];
    if (std::find(shown.begin(), shown.end(), selected_edition) == shown.end() && !shown.empty())
      selected_edition = shown.front();
  }
  if (selected_edition < editions.size()) selected_sku = editions[selected_edition].sku;
  if (run_state == RunState::Running || selected_edition >= editions.size()) return;
  run_state = RunState::Running;
  step_index = 0;
  detail = "正在拉取镜像…";
  run_log.push_back("下载 " + edition_label(editions[selected_edition]) + "，引擎 " +
                    kEngineNames[std::min<std::size_t>(engine, kEngineNames.size() - 1)]);
  auto [sender, receiver] = make_channel<JobEvent>(wake);
  job_events = std::move(receiver);
  if (workers != nullptr) workers->start_image_pull(std::move(sender), selected_sku, image_url);
}

void DeskApp::back() {
  run_state = RunState::Idle;
  detail.clear();
}

void DeskApp::apply_event(JobEvent event) {
  if (auto* step = std::get_if<StepEvent>(&event)) {
    run_state = RunState::Running;
    step_index = std::min(step->step, 4u);
    detail = step->text;
    run_log.push_back(std::move(step->text));
    return;
  }
  if (auto* done = std::get_if<DoneEvent>(&event)) {
    run_state = RunState::Done;
    step_index = 4;
    detail = done->text;
    run_log.push_back(std::move(done->text));
  } else {
    auto& failed = std::get<FailedEvent>(event);
    run_state = RunState::Failed;
    detail = failed.text;
    run_log.push_back(std::move(failed.text));
  }
  job_events.reset();  // the flow is over: a late event of its worker goes nowhere
}

void DeskApp::show_screen(Screen shown) {
  screen = shown;
  if (shown == Screen::Reinstall) target = Target::Disk;
  if (shown == Screen::Usb) target = Target::Usb;
}

void DeskApp::select_group(std::size_t group) { selected_group = group; }

void DeskApp::show_tabs_from(std::size_t first) {
  first_tab = groups.names.empty() ? 0 : std::min(first, groups.names.size() - 1);
}

void DeskApp::set_engine(unsigned index) { engine = std::min(index, 2u); }

void DeskApp::toggle_backup(std::size_t item) {
  if (item < backup_items.size()) backup_items[item] = !backup_items[item];
}

void DeskApp::check_for_update() {
  if (update_events) return;
  auto [sender, receiver] = make_channel<std::string>(wake);
  update_events = std::move(receiver);
  if (workers != nullptr) workers->start_update_check(std::move(sender));
}

void DeskApp::start_frame(float seconds) {
  if (!update_check_started) {
    update_check_started = true;
    check_for_update();
  }
  constexpr float kTurn = 6.2831855f;
  pulse_phase = std::fmod(pulse_phase + seconds * 2.4f, kTurn);
  if (update_events) {
    auto received = update_events->try_receive();
    if (received.status == ReceiveStatus::Message) {
      detail = update_detail(*received.message);
      run_log.push_back(std::move(*received.message));
      update_events.reset();
    }
  }
  while (job_events) {
    auto received = job_events->try_receive();
    if (received.status != ReceiveStatus::Message) break;
    apply_event(std::move(*received.message));
  }
}

}  // namespace desk
