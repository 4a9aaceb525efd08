#include "server/web/site.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/text.hpp"
#include "server/operator_api.hpp"
#include "server/secrets.hpp"
#include "server/web/assets.hpp"
#include "server/web/html.hpp"
#include "wire/command_payloads.hpp"
#include "wire/endpoints.hpp"
#include "wire/phase.hpp"

namespace web {
namespace {

constexpr std::int64_t kRowsPerPage = 50;
constexpr std::size_t kMostFailures = 5;
constexpr std::int64_t kFailureWindow = 15 * 60 * 1000;
constexpr const char* kWrongSignIn = "账号或密码不正确。";

// What a signed-in page knows of who looks at it.
struct Viewer {
  store::SessionRecord session;
  server::Role role = server::Role::Viewer;
  bool may_change() const { return role != server::Role::Viewer; }
  bool is_admin() const { return role == server::Role::Admin; }
};

std::optional<std::string> value_of(const std::vector<std::pair<std::string, std::string>>& fields,
                                    std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::string field(const WebRequest& request, std::string_view key) {
  return value_of(request.form, key).value_or("");
}

std::string trimmed_field(const WebRequest& request, std::string_view key) {
  return std::string(trim_unicode_space(field(request, key)));
}

std::string query(const WebRequest& request, std::string_view key) {
  return value_of(request.query, key).value_or("");
}

WebAnswer redirect(const std::string& to) {
  WebAnswer answer;
  answer.status = 303;
  answer.headers.emplace_back("Location", to);
  return answer;
}

std::string phase_text(const std::string& wire) {
  for (std::size_t i = 0; i < kPhaseWireNames.size(); ++i) {
    if (kPhaseWireNames[i] == wire) return std::string(phase_label(static_cast<Phase>(i)));
  }
  return wire;
}

// The page around a body: the navigation, who is signed in, the way out.
std::string layout(const std::string& title, const std::string& active, const Viewer* viewer,
                   const std::string& body) {
  std::string nav;
  if (viewer != nullptr) {
    std::vector<std::pair<const char*, const char*>> items = {
        {"/devices", "设备"}, {"/orders", "订单"}, {"/audit", "审计"}};
    if (viewer->is_admin()) {
      items.insert(items.begin() + 2, {"/releases", "版本发布"});
      items.insert(items.begin() + 3, {"/accounts", "账号"});
    }
    nav += "<nav>";
    for (const auto& [href, label] : items) {
      nav += std::string("<a href=\"") + href + "\"" + (active == href ? " class=\"active\"" : "") +
             ">" + label + "</a>";
    }
    nav +=
        "<form method=\"post\" action=\"/logout\" class=\"signout\"><input type=\"hidden\" "
        "name=\"csrf\" value=\"" +
        escape(viewer->session.csrf) + "\"><span>" + escape(viewer->session.operator_name) + "（" +
        std::string(server::role_name(viewer->role)) +
        "）</span><button type=\"submit\">退出</button></form></nav>";
  }
  return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta "
         "name=\"viewport\" content=\"width=device-width\"><title>" +
         escape(title) +
         " · Tarvik 控制台</title><link rel=\"stylesheet\" href=\"/assets/site.css\"><script "
         "src=\"/assets/site.js\" defer></script></head><body><header><strong>Tarvik "
         "控制台</strong>" +
         nav + "</header><main><h1>" + escape(title) + "</h1>" + body + "</main></body></html>";
}

WebAnswer page(int status, std::string html) {
  WebAnswer answer;
  answer.status = status;
  answer.body = std::move(html);
  return answer;
}

WebAnswer message_page(int status, const std::string& title, const std::string& text,
                       const Viewer* viewer) {
  return page(status, layout(title, "", viewer, "<p class=\"notice\">" + escape(text) + "</p>"));
}

// A table's line that says it holds nothing yet.
std::string empty_row(int columns) {
  return "<tr><td colspan=\"" + std::to_string(columns) + "\" class=\"empty\">还没有记录</td></tr>";
}

std::string csrf_input(const Viewer& viewer) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(viewer.session.csrf) + "\">";
}

WebAnswer failed(const Error& error, const Viewer* viewer) {
  if (store::failure_of(error) == store::Failure::Unavailable)
    return message_page(503, "暂时不可用", "控制台的数据库暂时无法访问，请稍后再试。", viewer);
  return message_page(500, "出错了", "控制台没能完成这一步。", viewer);
}

// --- sign-in ---

std::string login_form(const std::string& said) {
  return std::string(said.empty() ? "" : "<p class=\"error\">" + escape(said) + "</p>") +
         "<form method=\"post\" action=\"/login\" class=\"login\"><label>账号<input "
         "name=\"name\" autocomplete=\"username\" required maxlength=\"64\"></label><label>密码"
         "<input name=\"password\" type=\"password\" autocomplete=\"current-password\" required "
         "maxlength=\"1024\"></label><button type=\"submit\">登录</button></form>";
}

std::string session_cookie(const std::string& value, bool tls, bool ending) {
  return std::string(kSessionCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
         (tls ? "; Secure" : "") + (ending ? "; Max-Age=0" : "");
}

WebAnswer sign_in(store::Store& store, SignInLimit& limit, const server::Call& call,
                  const WebRequest& request) {
  const std::string name = field(request, "name"), password = field(request, "password");
  const std::string by_name = "name:" + name, by_address = "address:" + call.peer;
  auto name_allowed = limit.allowed(store, by_name, call.now);
  if (!name_allowed) return failed(name_allowed.error(), nullptr);
  auto address_allowed = limit.allowed(store, by_address, call.now);
  if (!address_allowed) return failed(address_allowed.error(), nullptr);
  if (!*name_allowed || !*address_allowed)
    return page(429, layout("登录", "", nullptr, login_form("尝试次数过多，请 15 分钟后再试。")));
  auto account = name.size() <= 64 && password.size() <= 1024
                     ? store.find_operator(name)
                     : Result<std::optional<store::OperatorRecord>>();
  if (!account) return failed(account.error(), nullptr);
  // The same work whether the account exists or not: nothing tells them apart.
  static const std::string kNobody = *secrets::hash_password("no such operator");
  bool right =
      secrets::password_matches(*account ? (*account)->password_hash : kNobody, password) &&
      account->has_value();
  if (!right) {
    for (const std::string& key : {by_name, by_address}) {
      if (auto counted = limit.failed(store, key, call.now); !counted)
        return failed(counted.error(), nullptr);
    }
    return page(401, layout("登录", "", nullptr, login_form(kWrongSignIn)));
  }
  if (auto cleared = limit.succeeded(store, by_name); !cleared)
    return failed(cleared.error(), nullptr);
  std::string token = secrets::new_token(), csrf = secrets::new_token();
  if (auto started =
          store.start_session(secrets::token_hash(token), name, csrf, {name, call.peer}, call.now);
      !started) {
    return failed(started.error(), nullptr);
  }
  WebAnswer answer = redirect("/devices");
  answer.headers.emplace_back("Set-Cookie", session_cookie(token, request.tls, false));
  return answer;
}

// --- the fleet ---

store::DeviceFilter filter_of(const WebRequest& request, const server::AgentSettings& agent,
                              std::int64_t now) {
  store::DeviceFilter filter;
  std::string phase = query(request, "phase"), online = query(request, "online"),
              text = query(request, "q");
  if (std::find(kPhaseWireNames.begin(), kPhaseWireNames.end(), phase) != kPhaseWireNames.end())
    filter.phase = phase;
  if (online == "yes") filter.online = true;
  if (online == "no") filter.online = false;
  filter.online_since = now - 3 * agent.heartbeat_interval;
  if (!text.empty() && text.size() <= 128) filter.text = text;
  return filter;
}

// The fleet's rows; with `tickable`, each with a box that the bulk form takes.
std::string device_rows(const std::vector<store::DeviceRecord>& devices,
                        const server::AgentSettings& agent, std::int64_t now, bool tickable) {
  std::string rows;
  for (const auto& device : devices) {
    bool online = device.last_seen && now - *device.last_seen < 3 * agent.heartbeat_interval;
    std::string percent = device.last_percent ? std::to_string(*device.last_percent) : "";
    if (tickable) {
      rows += "<tr><td><input type=\"checkbox\" name=\"device\" form=\"bulk\" value=\"" +
              escape(device.device_id) + "\" aria-label=\"选择\"></td>";
    } else {
      rows += "<tr>";
    }
    rows +=
        "<td><span class=\"dot " + std::string(online ? "on" : "off") + "\" title=\"" +
        (online ? "在线" : "离线") + "\"></span></td><td><a href=\"/devices/" +
        escape(wire::path_segment(device.device_id)) + "\">" +
        escape(device.hostname.empty() ? device.device_id : device.hostname) + "</a></td><td>" +
        escape(device.order_code) + "</td><td>" + escape(phase_text(device.phase)) + "</td><td>" +
        (percent.empty()
             ? std::string("—")
             : "<meter min=\"0\" max=\"100\" value=\"" + percent + "\"></meter> " + percent + "%") +
        "</td><td>" + escape(time_ago(device.last_seen.value_or(0), now)) + "</td></tr>";
  }
  if (rows.empty()) {
    rows = "<tr><td colspan=\"" + std::to_string(tickable ? 7 : 6) +
           "\" class=\"empty\">没有符合条件的设备</td></tr>";
  }
  return rows;
}

std::string filter_query(const WebRequest& request) {
  std::string text;
  for (const char* key : {"phase", "online", "q"}) {
    std::string value = query(request, key);
    if (!value.empty()) text += std::string("&") + key + "=" + wire::path_segment(value);
  }
  return text;
}

std::int64_t page_number(const WebRequest& request) {
  auto number = parse_decimal(query(request, "page"));
  return number && *number >= 1 && *number <= 100000 ? static_cast<std::int64_t>(*number) : 1;
}

WebAnswer fleet(store::Store& store, const server::AgentSettings& agent, const server::Call& call,
                const Viewer& viewer, const WebRequest& request, bool rows_only) {
  store::DeviceFilter filter = filter_of(request, agent, call.now);
  std::int64_t number = page_number(request);
  auto devices = store.find_devices(filter, {(number - 1) * kRowsPerPage, kRowsPerPage});
  if (!devices) return failed(devices.error(), &viewer);
  std::string rows = device_rows(*devices, agent, call.now, viewer.may_change());
  if (rows_only) return page(200, rows);
  auto matching = store.count_devices(filter);
  if (!matching) return failed(matching.error(), &viewer);
  auto counts = store.fleet_counts(filter.online_since);
  if (!counts) return failed(counts.error(), &viewer);

  std::string body = "<section class=\"counts\"><span>全部 <b>" + std::to_string(counts->all) +
                     "</b></span><span>在线 <b>" + std::to_string(counts->online) +
                     "</b></span><span>离线 <b>" + std::to_string(counts->all - counts->online) +
                     "</b></span>";
  for (const auto& [phase, count] : counts->by_phase) {
    body += "<span>" + escape(phase_text(phase)) + " <b>" + std::to_string(count) + "</b></span>";
  }
  body +=
      "</section><form method=\"get\" action=\"/devices\" class=\"filter\"><select "
      "name=\"phase\"><option value=\"\">全部阶段</option>";
  for (std::size_t i = 0; i < kPhaseWireNames.size(); ++i) {
    std::string wire(kPhaseWireNames[i]);
    body += "<option value=\"" + wire + "\"" + (filter.phase == wire ? " selected" : "") + ">" +
            std::string(phase_label(static_cast<Phase>(i))) + "</option>";
  }
  std::string online = query(request, "online");
  body +=
      "</select><select name=\"online\"><option value=\"\">在线与离线</option><option "
      "value=\"yes\"" +
      std::string(online == "yes" ? " selected" : "") + ">在线</option><option value=\"no\"" +
      (online == "no" ? " selected" : "") + ">离线</option></select><input name=\"q\" value=\"" +
      escape(filter.text.value_or("")) +
      "\" placeholder=\"主机名、订单或设备 ID\" maxlength=\"128\"><button "
      "type=\"submit\">筛选</button></form>";
  std::string more = filter_query(request);
  body += "<table class=\"fleet\"><thead><tr>" +
          std::string(viewer.may_change() ? "<th></th>" : "") +
          "<th></th><th>主机名</th><th>订单</th><th>阶段</th>"
          "<th>最近进度</th><th>最近在线</th></tr></thead><tbody data-rows=\"/devices/rows?page=" +
          std::to_string(number) + escape(more) + "\">" + rows + "</tbody></table>";
  std::int64_t pages = std::max<std::int64_t>(1, (*matching + kRowsPerPage - 1) / kRowsPerPage);
  body += "<p class=\"pages\">共 " + std::to_string(*matching) + " 台，第 " +
          std::to_string(number) + " / " + std::to_string(pages) + " 页";
  if (number > 1)
    body +=
        " <a href=\"/devices?page=" + std::to_string(number - 1) + escape(more) + "\">上一页</a>";
  if (number < pages)
    body +=
        " <a href=\"/devices?page=" + std::to_string(number + 1) + escape(more) + "\">下一页</a>";
  body += "</p>";
  if (viewer.may_change() && *matching > 0) {
    body += "<form method=\"post\" action=\"/devices/bulk\" class=\"bulk\" id=\"bulk\">" +
            csrf_input(viewer);
    for (const char* key : {"phase", "online", "q"}) {
      body += std::string("<input type=\"hidden\" name=\"") + key + "\" value=\"" +
              escape(query(request, key)) + "\">";
    }
    body +=
        "<label>向勾选的设备（不勾选：筛选出的全部）发送<select name=\"kind\"><option "
        "value=\"info\">info</option>"
        "<option value=\"status\">status</option></select></label><button "
        "type=\"submit\">下一步</button></form>";
  }
  return page(200, layout("设备", "/devices", &viewer, body));
}

// --- one device ---

std::string command_forms(const Viewer& viewer, const store::DeviceRecord& device) {
  std::string target = "/devices/" + escape(wire::path_segment(device.device_id)) + "/commands";
  auto form = [&](const std::string& kind, const std::string& label, const std::string& fields) {
    return "<form method=\"post\" action=\"" + target + "\" class=\"command\">" +
           csrf_input(viewer) + "<input type=\"hidden\" name=\"kind\" value=\"" + kind + "\"><h3>" +
           label + "</h3>" + fields + "<button type=\"submit\">发送</button></form>";
  };
  std::string skus = "<datalist id=\"skus\">";
  for (const char* sku : {"win11-pro-x64", "win11-home-x64", "win10-pro-x64", "win10-home-x64"})
    skus += std::string("<option value=\"") + sku + "\">";
  skus += "</datalist>";
  std::string backup;
  for (const auto& item : kBackupItemNames) {
    backup += "<label class=\"inline\"><input type=\"checkbox\" name=\"backup\" value=\"" +
              std::string(item.name) + "\">" + std::string(item.name) + "</label>";
  }
  return "<section class=\"commands\"><h2>发送命令</h2>" + form("info", "查看电脑（info）", "") +
         form("status", "核对进度（status）", "") +
         form("image_pull", "下载镜像（image_pull）",
              skus +
                  "<label>SKU<input name=\"sku\" list=\"skus\" value=\"win11-pro-x64\" "
                  "required maxlength=\"64\"></label><label>URL<input name=\"url\" "
                  "type=\"url\" maxlength=\"2048\"></label><label>SHA-256<input "
                  "name=\"sha256\" maxlength=\"64\"></label><label>连接数<input "
                  "name=\"connections\" type=\"number\" min=\"1\" max=\"16\" "
                  "value=\"1\"></label>") +
         form("prepare", "准备安装（prepare）",
              "<label>PE 包 URL<input name=\"pe_url\" type=\"url\" maxlength=\"2048\"></label>"
              "<label>PE 包 SHA-256<input name=\"pe_sha256\" maxlength=\"64\"></label><div>备份：" +
                  backup +
                  "</div><label>备份到<input name=\"backup_to\" maxlength=\"260\"></label><label "
                  "class=\"inline\"><input type=\"checkbox\" name=\"backup_allow_skips\" "
                  "value=\"1\">备份不完整也继续</label>") +
         form("install", "重启并安装（install）",
              "<label class=\"inline\"><input type=\"checkbox\" name=\"confirm_wipe\" "
              "value=\"1\">清除磁盘 0 并安装</label><p class=\"warning\">选中后，这台电脑重启进入 "
              "PE，磁盘 0 上的全部数据会被清除。</p><label>输入这台电脑的主机名以确认<input "
              "name=\"confirm_host\" maxlength=\"255\" autocomplete=\"off\"></label>") +
         "</section>";
}

WebAnswer device_page(store::Store& store, const server::AgentSettings& agent,
                      const server::Call& call, const Viewer& viewer, const std::string& id,
                      const std::string& notice) {
  auto found = store.device(id);
  if (!found) return failed(found.error(), &viewer);
  if (!*found) return message_page(404, "没有这台设备", "没有这台设备。", &viewer);
  const store::DeviceRecord& device = **found;
  auto commands = store.commands_of(id, agent.answer_within, call.now);
  if (!commands) return failed(commands.error(), &viewer);
  auto timeline = store.progress_of(id, {0, 1000});
  if (!timeline) return failed(timeline.error(), &viewer);
  bool online = device.last_seen && call.now - *device.last_seen < 3 * agent.heartbeat_interval;
  std::string body = notice.empty() ? "" : "<p class=\"notice\">" + escape(notice) + "</p>";
  body += "<dl class=\"facts\">";
  for (auto [label, value] :
       {std::pair{"主机名", device.hostname}, std::pair{"设备 ID", device.device_id},
        std::pair{"订单", device.order_code}, std::pair{"阶段", phase_text(device.phase)},
        std::pair{"消息", device.message}, std::pair{"系统", device.os + " " + device.arch},
        std::pair{"代理版本", device.agent_version},
        std::pair{"登记于", utc_time(device.registered_at)},
        std::pair{"最近在线", time_ago(device.last_seen.value_or(0), call.now) +
                                  (online ? "（在线）" : "（离线）")}}) {
    body += std::string("<dt>") + label + "</dt><dd>" + escape(value) + "</dd>";
  }
  body +=
      "</dl><h2>进度</h2><table><thead><tr><th>时间</th><th>阶段</th><th>进度</th>"
      "<th>来源</th><th>消息</th></tr></thead><tbody>";
  for (const auto& report : *timeline) {
    body += "<tr><td>" + utc_time(report.at) + "</td><td>" + escape(phase_text(report.phase)) +
            "</td><td>" + (report.percent ? std::to_string(*report.percent) + "%" : "—") +
            "</td><td>" + escape(report.source) + "</td><td>" + escape(report.message) +
            "</td></tr>";
  }
  if (timeline->empty()) body += empty_row(5);
  body +=
      "</tbody></table><h2>命令</h2><table><thead><tr><th>#</th><th>命令</th><th>参数</th>"
      "<th>状态</th><th>结果</th><th>发送者</th><th></th></tr></thead><tbody>";
  const std::map<std::string, std::string> states = {
      {store::kQueued, "排队中"}, {store::kDelivered, "已送达"}, {store::kSucceeded, "成功"},
      {store::kFailed, "失败"},   {store::kNoAnswer, "无应答"},  {store::kCancelled, "已取消"}};
  for (const auto& command : *commands) {
    auto state = states.find(command.state);
    body += "<tr><td>" + std::to_string(command.id) + "</td><td>" + escape(command.kind) +
            "</td><td><code>" + escape(command.payload) + "</code></td><td class=\"state " +
            escape(command.state) + "\">" +
            escape(state != states.end() ? state->second : command.state) + "</td><td>" +
            escape(command.result.value_or("")) + "</td><td>" + escape(command.queued_by) +
            "</td><td>";
    if (viewer.may_change() && command.state == store::kQueued) {
      body += "<form method=\"post\" action=\"/commands/" + std::to_string(command.id) +
              "/cancel\">" + csrf_input(viewer) +
              "<input type=\"hidden\" name=\"device\" value=\"" + escape(device.device_id) +
              "\"><button type=\"submit\">取消</button></form>";
    }
    body += "</td></tr>";
  }
  if (commands->empty()) body += empty_row(7);
  body += "</tbody></table>";
  if (viewer.may_change()) {
    body += command_forms(viewer, device);
    body += "<form method=\"post\" action=\"/devices/" +
            escape(wire::path_segment(device.device_id)) + "/revoke\" class=\"danger\">" +
            csrf_input(viewer) + "<button type=\"submit\">吊销这台设备的令牌</button></form>";
  }
  return page(200, layout(device.hostname.empty() ? device.device_id : device.hostname, "/devices",
                          &viewer, body));
}

// A command from a device page's form, as a payload the agent reads.
std::variant<Json, std::string> payload_of(const WebRequest& request, const std::string& kind,
                                           const store::DeviceRecord& device) {
  Json payload = Json::object();
  auto text = [&](const char* key) {
    std::string value = trimmed_field(request, key);
    if (!value.empty()) payload[key] = value;
  };
  if (kind == "image_pull") {
    for (const char* key : {"sku", "url", "sha256"}) text(key);
    if (auto connections = parse_decimal(field(request, "connections")))
      payload["connections"] =
          static_cast<std::int64_t>(std::min<std::uint64_t>(*connections, 1000));
  } else if (kind == "prepare") {
    for (const char* key : {"pe_url", "pe_sha256", "backup_to"}) text(key);
    Json items = Json::array();
    for (const auto& [name, value] : request.form) {
      if (name == "backup") items.push_back(value);
    }
    if (!items.empty()) payload["backup"] = std::move(items);
    if (field(request, "backup_allow_skips") == "1") payload["backup_allow_skips"] = true;
  } else if (kind == "install") {
    if (field(request, "confirm_wipe") == "1") {
      // The operator names the computer whose disk is erased.
      if (device.hostname.empty() || field(request, "confirm_host") != device.hostname)
        return std::string("主机名不一致：没有发送。要清除磁盘 0，请准确输入这台电脑的主机名。");
      payload["confirm_wipe"] = true;
    }
  }
  if (auto checked = wire::check_command(kind, payload); !checked)
    return "没有发送：" + checked.error().render();
  return payload;
}

WebAnswer queue_from_form(store::Store& store, const server::AgentSettings& agent,
                          const server::Call& call, const Viewer& viewer, const std::string& id,
                          const WebRequest& request) {
  auto found = store.device(id);
  if (!found) return failed(found.error(), &viewer);
  if (!*found) return message_page(404, "没有这台设备", "没有这台设备。", &viewer);
  std::string kind = field(request, "kind");
  auto payload = payload_of(request, kind, **found);
  if (auto* refused = std::get_if<std::string>(&payload))
    return device_page(store, agent, call, viewer, id, *refused);
  auto queued = store.queue_command(id, kind, to_compact_json(std::get<Json>(payload)),
                                    {viewer.session.operator_name, call.peer}, call.now);
  if (!queued) return failed(queued.error(), &viewer);
  return redirect("/devices/" + wire::path_segment(id));
}

// Bulk: the question first (how many), then one command per device, each result beside it.
constexpr std::int64_t kMostAtOnce = 10000;

WebAnswer bulk(store::Store& store, const server::AgentSettings& agent, const server::Call& call,
               const Viewer& viewer, const WebRequest& request) {
  std::string kind = field(request, "kind");
  if (kind != "info" && kind != "status")
    return message_page(400, "没有发送", "批量只发送 info 或 status。", &viewer);
  // The devices ticked, else those the filter selects.
  std::vector<std::string> ticked;
  for (const auto& [name, value] : request.form) {
    if (name == "device" && std::find(ticked.begin(), ticked.end(), value) == ticked.end())
      ticked.push_back(value);
  }
  WebRequest as_query = request;
  as_query.query = request.form;
  store::DeviceFilter filter = filter_of(as_query, agent, call.now);
  std::int64_t count = static_cast<std::int64_t>(ticked.size());
  if (ticked.empty()) {
    auto counted = store.count_devices(filter);
    if (!counted) return failed(counted.error(), &viewer);
    count = *counted;
  }
  if (count > kMostAtOnce)
    return message_page(400, "没有发送", "一次最多 10000 台，请缩小筛选范围。", &viewer);
  if (field(request, "confirmed") != std::to_string(count)) {
    std::string body = "<p>将向 <b>" + std::to_string(count) + "</b> 台设备发送 " + escape(kind) +
                       "。</p><form method=\"post\" action=\"/devices/bulk\">" + csrf_input(viewer);
    for (const char* key : {"phase", "online", "q", "kind"}) {
      body += std::string("<input type=\"hidden\" name=\"") + key + "\" value=\"" +
              escape(field(request, key)) + "\">";
    }
    for (const std::string& id : ticked)
      body += "<input type=\"hidden\" name=\"device\" value=\"" + escape(id) + "\">";
    body += "<input type=\"hidden\" name=\"confirmed\" value=\"" + std::to_string(count) +
            "\"><button type=\"submit\">确认发送</button> <a href=\"/devices\">取消</a></form>";
    return page(200, layout("批量发送", "/devices", &viewer, body));
  }
  std::vector<store::DeviceRecord> devices;
  if (ticked.empty()) {
    auto found = store.find_devices(filter, {0, kMostAtOnce});
    if (!found) return failed(found.error(), &viewer);
    devices = std::move(*found);
  } else {
    for (const std::string& id : ticked) devices.push_back({.device_id = id});
  }
  std::string rows;
  for (const auto& device : devices) {
    auto queued = store.queue_command(device.device_id, kind, "{}",
                                      {viewer.session.operator_name, call.peer}, call.now);
    rows += "<tr><td>" + escape(device.hostname) + "</td><td>" + escape(device.device_id) +
            "</td><td>" +
            (queued ? "已排队 #" + std::to_string(*queued)
                    : escape("没有发送：" + queued.error().render())) +
            "</td></tr>";
  }
  return page(200, layout("批量发送", "/devices", &viewer,
                          "<table><thead><tr><th>主机名</th><th>设备 ID</th><th>结果</th></tr>"
                          "</thead><tbody>" +
                              rows + "</tbody></table>"));
}

// --- orders, releases, accounts, audit ---

WebAnswer orders_page(store::Store& store, const Viewer& viewer, const std::string& notice) {
  auto orders = store.orders({0, 1000});
  if (!orders) return failed(orders.error(), &viewer);
  std::string body = notice.empty() ? "" : "<p class=\"notice\">" + escape(notice) + "</p>";
  if (viewer.may_change()) {
    body += "<form method=\"post\" action=\"/orders\" class=\"inline-form\">" + csrf_input(viewer) +
            "<label>订单号（留空则随机）<input name=\"code\" maxlength=\"64\"></label><label>数量"
            "<input name=\"count\" type=\"number\" min=\"1\" max=\"1000\" value=\"1\"></label>"
            "<label>备注<input name=\"note\" maxlength=\"1000\"></label><button "
            "type=\"submit\">创建</button></form>";
  }
  body +=
      "<table><thead><tr><th>订单号</th><th>备注</th><th>设备</th><th>创建</th><th></th>"
      "</tr></thead><tbody>";
  for (const auto& order : *orders) {
    body +=
        "<tr><td><code class=\"copy\">" + escape(order.code) + "</code></td><td>" +
        escape(order.note) + "</td><td>" +
        (order.cancelled   ? std::string("已取消")
         : order.device_id ? "<a href=\"/devices/" + escape(wire::path_segment(*order.device_id)) +
                                 "\">" + escape(*order.device_id) + "</a>"
                           : std::string("未绑定")) +
        "</td><td>" + escape(order.created_by) + "</td><td>";
    if (viewer.may_change() && !order.cancelled && !order.device_id) {
      body += "<form method=\"post\" action=\"/orders/" + escape(wire::path_segment(order.code)) +
              "/cancel\">" + csrf_input(viewer) + "<button type=\"submit\">取消</button></form>";
    }
    body += "</td></tr>";
  }
  if (orders->empty()) body += empty_row(5);
  body += "</tbody></table>";
  return page(200, layout("订单", "/orders", &viewer, body));
}

WebAnswer releases_page(store::Store& store, const Viewer& viewer, const std::string& notice) {
  auto latest = store.latest_release();
  if (!latest) return failed(latest.error(), &viewer);
  std::string body = notice.empty() ? "" : "<p class=\"notice\">" + escape(notice) + "</p>";
  body += "<h2>更新检查现在的回答</h2><dl class=\"facts\">";
  if (*latest) {
    body += "<dt>版本</dt><dd>" + escape((*latest)->version) + "</dd><dt>下载地址</dt><dd>" +
            escape((*latest)->url) + "</dd><dt>说明</dt><dd><pre>" + escape((*latest)->notes) +
            "</pre></dd><dt>发布</dt><dd>" + escape((*latest)->published_by) + "，" +
            utc_time((*latest)->published_at) + "</dd>";
  } else {
    body += "<dt>版本</dt><dd>0.0.0（尚未发布）</dd>";
  }
  body += "</dl><form method=\"post\" action=\"/releases\">" + csrf_input(viewer) +
          "<label>版本<input name=\"version\" required maxlength=\"64\"></label><label>下载地址"
          "<input name=\"url\" type=\"url\" required maxlength=\"2048\"></label><label>说明"
          "<textarea name=\"notes\" maxlength=\"65536\"></textarea></label><button "
          "type=\"submit\">发布</button></form>";
  return page(200, layout("版本发布", "/releases", &viewer, body));
}

WebAnswer accounts_page(store::Store& store, const Viewer& viewer, const std::string& notice) {
  auto accounts = store.operators();
  if (!accounts) return failed(accounts.error(), &viewer);
  auto tokens = store.api_tokens();
  if (!tokens) return failed(tokens.error(), &viewer);
  std::string body = notice.empty() ? "" : "<p class=\"notice\">" + escape(notice) + "</p>";
  body += "<h2>操作员</h2><table><thead><tr><th>账号</th><th>角色</th></tr></thead><tbody>";
  for (const auto& account : *accounts)
    body += "<tr><td>" + escape(account.name) + "</td><td>" + escape(account.role) + "</td></tr>";
  body += "</tbody></table><form method=\"post\" action=\"/accounts\" class=\"inline-form\">" +
          csrf_input(viewer) +
          "<label>账号<input name=\"name\" required maxlength=\"64\"></label><label>角色<select "
          "name=\"role\"><option>viewer</option><option>operator</option><option>admin</option>"
          "</select></label><label>密码<input name=\"password\" type=\"password\" required "
          "minlength=\"10\" maxlength=\"1024\" autocomplete=\"new-password\"></label><button "
          "type=\"submit\">添加</button></form><h2>API 令牌</h2><table><thead><tr><th>#</th>"
          "<th>操作员</th><th>角色</th><th>到期</th><th></th></tr></thead><tbody>";
  for (const auto& token : *tokens) {
    body += "<tr><td>" + std::to_string(token.id) + "</td><td>" + escape(token.operator_name) +
            "</td><td>" + escape(token.role) + "</td><td>" + utc_time(token.expires_at) +
            "</td><td>";
    if (token.revoked_at) {
      body += "已吊销";
    } else {
      body += "<form method=\"post\" action=\"/tokens/" + std::to_string(token.id) + "/revoke\">" +
              csrf_input(viewer) + "<button type=\"submit\">吊销</button></form>";
    }
    body += "</td></tr>";
  }
  if (tokens->empty()) body += empty_row(5);
  body += "</tbody></table><form method=\"post\" action=\"/tokens\" class=\"inline-form\">" +
          csrf_input(viewer) +
          "<label>操作员<input name=\"name\" required maxlength=\"64\"></label><label>角色<select "
          "name=\"role\"><option>viewer</option><option>operator</option><option>admin</option>"
          "</select></label><label>天数<input name=\"days\" type=\"number\" min=\"1\" "
          "max=\"3650\" value=\"90\"></label><button type=\"submit\">生成令牌</button></form>";
  return page(200, layout("账号", "/accounts", &viewer, body));
}

WebAnswer audit_page(store::Store& store, const Viewer& viewer, const WebRequest& request) {
  store::Store::AuditFilter filter;
  for (auto [key, into] : {std::pair{"actor", &filter.actor}, std::pair{"target", &filter.target},
                           std::pair{"action", &filter.action}}) {
    std::string value = query(request, key);
    if (!value.empty()) *into = value;
  }
  auto after = parse_decimal(query(request, "after")).value_or(0);
  auto entries = store.audit(
      {static_cast<std::int64_t>(std::min<std::uint64_t>(after, INT64_MAX)), 200}, filter);
  if (!entries) return failed(entries.error(), &viewer);
  std::string body = "<form method=\"get\" action=\"/audit\" class=\"filter\">";
  for (auto [key, label] :
       {std::pair{"actor", "操作员"}, std::pair{"target", "对象（设备、订单…）"},
        std::pair{"action", "操作"}}) {
    body += std::string("<input name=\"") + key + "\" placeholder=\"" + label + "\" value=\"" +
            escape(query(request, key)) + "\" maxlength=\"128\">";
  }
  body +=
      "<button type=\"submit\">筛选</button></form><table><thead><tr><th>#</th><th>时间</th>"
      "<th>操作员</th><th>操作</th><th>对象</th><th>详情</th><th>来自</th></tr></thead><tbody>";
  for (const auto& entry : *entries) {
    body += "<tr><td>" + std::to_string(entry.id) + "</td><td>" + utc_time(entry.at) + "</td><td>" +
            escape(entry.actor) + "</td><td>" + escape(entry.action) + "</td><td>" +
            escape(entry.target) + "</td><td class=\"long\">" + escape(entry.detail) + "</td><td>" +
            escape(entry.peer) + "</td></tr>";
  }
  if (entries->empty()) body += empty_row(7);
  body += "</tbody></table>";
  if (entries->size() == 200) {
    body += "<p class=\"pages\"><a href=\"/audit?after=" + std::to_string(entries->back().id) +
            "\">更多</a></p>";
  }
  return page(200, layout("审计", "/audit", &viewer, body));
}

// The operators' API does the changing: one set of checks for the page and the scripts.
WebAnswer through_api(store::Store& store, const server::AgentSettings& agent,
                      const server::Call& call, const Viewer& viewer,
                      server::OperatorRequest call_request, const std::string& back) {
  server::Answer answer = server::operator_call(
      store, agent, call, {viewer.session.operator_name, viewer.role}, call_request);
  if (answer.status >= 400) {
    return message_page(answer.status, "没有完成", answer.body.value("message", ""), &viewer);
  }
  return redirect(back);
}

// One signed-in request: what it shows, or what it changes, as the viewer's role allows.
struct Visit {
  store::Store& store;
  const server::AgentSettings& agent;
  const server::Call& call;
  const Viewer& viewer;
  const WebRequest& request;
  std::vector<std::string> parts;

  bool is(std::initializer_list<std::string_view> path) const {
    if (path.size() != parts.size()) return false;
    std::size_t i = 0;
    for (std::string_view part : path) {
      if (!part.empty() && part != parts[i]) return false;  // "" stands for any one part
      ++i;
    }
    return true;
  }

  WebAnswer not_found() const {
    return message_page(404, "没有这个页面", "没有这个页面。", &viewer);
  }

  WebAnswer api(const std::string& path, Json body, const std::string& back) const {
    return through_api(store, agent, call, viewer, {"POST", path, {}, std::move(body)}, back);
  }

  WebAnswer show() const {
    if (parts.empty()) return redirect("/devices");
    if (is({"devices"})) return fleet(store, agent, call, viewer, request, false);
    if (is({"devices", "rows"})) return fleet(store, agent, call, viewer, request, true);
    if (is({"devices", ""})) return device_page(store, agent, call, viewer, parts[1], "");
    if (is({"orders"})) return orders_page(store, viewer, "");
    if (is({"audit"})) return audit_page(store, viewer, request);
    if (is({"releases"}) && viewer.is_admin()) return releases_page(store, viewer, "");
    if (is({"accounts"}) && viewer.is_admin()) return accounts_page(store, viewer, "");
    return not_found();
  }

  // Changes: never for a viewer, whatever the form says.
  WebAnswer change() const {
    if (!viewer.may_change()) return message_page(403, "没有权限", "只读账号不能修改。", &viewer);
    if (is({"devices", "bulk"})) return bulk(store, agent, call, viewer, request);
    if (is({"devices", "", "commands"}))
      return queue_from_form(store, agent, call, viewer, parts[1], request);
    if (is({"devices", "", "revoke"}))
      return api("/devices/" + parts[1] + "/revoke", {},
                 "/devices/" + wire::path_segment(parts[1]));
    if (is({"commands", "", "cancel"})) {
      return api("/commands/" + parts[1] + "/cancel", {},
                 "/devices/" + wire::path_segment(field(request, "device")));
    }
    if (is({"orders"})) return create_orders();
    if (is({"orders", "", "cancel"})) return api("/orders/" + parts[1] + "/cancel", {}, "/orders");
    if (!viewer.is_admin()) return message_page(403, "没有权限", "这一步需要管理员。", &viewer);
    return administer();
  }

  WebAnswer administer() const {
    if (is({"releases"})) {
      return api("/releases",
                 Json{{"version", trimmed_field(request, "version")},
                      {"url", trimmed_field(request, "url")},
                      {"notes", field(request, "notes")}},
                 "/releases");
    }
    if (is({"tokens", "", "revoke"}))
      return api("/tokens/" + parts[1] + "/revoke", {}, "/accounts");
    if (is({"accounts"})) return add_account();
    if (is({"tokens"})) return add_token();
    return not_found();
  }

  WebAnswer create_orders() const {
    Json body{{"note", field(request, "note")}};
    std::string code = trimmed_field(request, "code");
    if (!code.empty()) {
      body["code"] = code;
    } else {
      body["count"] = static_cast<std::int64_t>(parse_decimal(field(request, "count")).value_or(1));
    }
    server::Answer made =
        server::operator_call(store, agent, call, {viewer.session.operator_name, viewer.role},
                              {"POST", "/orders", {}, body});
    if (made.status >= 400) return orders_page(store, viewer, made.body.value("message", ""));
    std::string codes;
    for (const Json& one : made.body["codes"])
      codes += (codes.empty() ? "" : "、") + one.get<std::string>();
    return orders_page(store, viewer, "已创建：" + codes);
  }

  WebAnswer add_account() const {
    std::string name = trimmed_field(request, "name"), role = field(request, "role"),
                password = field(request, "password");
    if (name.empty() || name.size() > 64 || !server::role_from(role) || password.size() < 10 ||
        password.size() > 1024)
      return accounts_page(store, viewer, "账号 1 到 64 个字符，密码至少 10 个字符，角色三选一。");
    auto hashed = secrets::hash_password(password);
    if (!hashed) return failed(hashed.error(), &viewer);
    auto added = store.add_operator({name, role, *hashed},
                                    {viewer.session.operator_name, call.peer}, call.now);
    if (!added) return accounts_page(store, viewer, added.error().render());
    return accounts_page(store, viewer, "已添加 " + name + "。");
  }

  // A token is shown once, here, and kept only as its hash.
  WebAnswer add_token() const {
    std::string name = field(request, "name");
    auto account = store.find_operator(name);
    if (!account) return failed(account.error(), &viewer);
    auto own = *account ? server::role_from((*account)->role) : std::nullopt;
    auto wanted = server::role_from(field(request, "role"));
    auto days = parse_decimal(field(request, "days")).value_or(90);
    if (!own || !wanted || *wanted > *own || days < 1 || days > 3650)
      return accounts_page(store, viewer, "令牌的角色不能高于其操作员的角色，天数 1 到 3650。");
    std::string token = secrets::new_token();
    auto id = store.add_api_token(name, std::string(server::role_name(*wanted)),
                                  secrets::token_hash(token),
                                  call.now + static_cast<std::int64_t>(days) * 86400 * 1000,
                                  {viewer.session.operator_name, call.peer}, call.now);
    if (!id) return failed(id.error(), &viewer);
    return accounts_page(store, viewer,
                         "令牌 #" + std::to_string(*id) + "（只显示这一次）：" + token);
  }
};

WebAnswer signed_in(store::Store& store, const server::AgentSettings& agent,
                    const server::Call& call, const Viewer& viewer, const WebRequest& request) {
  Visit visit{store, agent, call, viewer, request, server::path_parts(request.path)};
  return request.method == "GET" ? visit.show() : visit.change();
}

}  // namespace

Result<bool> SignInLimit::allowed(store::Store& store, const std::string& key,
                                  std::int64_t now) const {
  auto counted = store.count_sign_in_failures(secrets::token_hash(key), now - kFailureWindow);
  if (!counted) return pass_on(counted);
  return *counted < static_cast<std::int64_t>(kMostFailures);
}

Result<void> SignInLimit::failed(store::Store& store, const std::string& key,
                                 std::int64_t now) const {
  return store.add_sign_in_failure(secrets::token_hash(key), now, now - kFailureWindow);
}

Result<void> SignInLimit::succeeded(store::Store& store, const std::string& key) const {
  return store.clear_sign_in_failures(secrets::token_hash(key));
}

bool is_page_path(const std::string& path) { return !path.starts_with("/api/"); }

WebAnswer web_call(store::Store& store, const server::AgentSettings& agent,
                   const SiteSettings& site, SignInLimit& limit, const server::Call& call,
                   const WebRequest& request) {
  WebAnswer answer = [&]() -> WebAnswer {
    if (request.method == "GET" && request.path.starts_with("/assets/")) return asset(request.path);
    // A state-changing request from another site's page is refused before anything else.
    if (request.method == "POST" && request.origin) {
      std::string own = std::string(request.tls ? "https://" : "http://") + request.host;
      if (*request.origin != own)
        return message_page(403, "已拒绝", "请求不是从这个控制台的页面发出的。", nullptr);
    }
    if (request.path == "/login") {
      if (request.method == "POST") return sign_in(store, limit, call, request);
      return page(200, layout("登录", "", nullptr, login_form("")));
    }
    std::optional<store::SessionRecord> session;
    if (request.session && request.session->size() == 64) {
      auto found = store.find_session(secrets::token_hash(*request.session), call.now, site.idle,
                                      site.longest);
      if (!found) return failed(found.error(), nullptr);
      session = *found;
    }
    if (!session) {
      if (request.method == "GET") return redirect("/login");
      return message_page(401, "请先登录", "登录已过期，请重新登录。", nullptr);
    }
    Viewer viewer{*session, server::role_from(session->role).value_or(server::Role::Viewer)};
    if (request.method == "POST") {
      std::string csrf = field(request, "csrf");
      if (csrf.size() != viewer.session.csrf.size() ||
          sodium_memcmp(csrf.data(), viewer.session.csrf.data(), csrf.size()) != 0)
        return message_page(403, "已拒绝", "表单已过期或不是从这里发出的，请刷新后再试。", &viewer);
    }
    if (request.method == "POST" && request.path == "/logout") {
      if (auto ended = store.end_session(viewer.session.id,
                                         {viewer.session.operator_name, call.peer}, call.now);
          !ended) {
        return failed(ended.error(), &viewer);
      }
      WebAnswer out = redirect("/login");
      out.headers.emplace_back("Set-Cookie", session_cookie("", request.tls, true));
      return out;
    }
    return signed_in(store, agent, call, viewer, request);
  }();
  // Only the page's own scripts and styles, nothing from elsewhere, never in a frame.
  answer.headers.emplace_back("Content-Security-Policy",
                              "default-src 'none'; script-src 'self'; style-src 'self'; "
                              "img-src 'self'; connect-src 'self'; form-action 'self'; "
                              "base-uri 'none'; frame-ancestors 'none'");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // "same-origin": with "no-referrer" a browser sends "Origin: null" on the page's own forms.
  answer.headers.emplace_back("Referrer-Policy", "same-origin");
  bool cached = std::any_of(answer.headers.begin(), answer.headers.end(),
                            [](const auto& header) { return header.first == "Cache-Control"; });
  if (!cached) answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

}  // namespace web
