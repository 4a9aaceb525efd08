#include "server/web/assets.hpp"

namespace web {
namespace {

constexpr const char* kStyle = R"css(
:root { font-family: system-ui, "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; color: #1f2329; }
body { margin: 0; background: #f5f6f8; }
header { display: flex; align-items: center; gap: 24px; padding: 10px 24px; background: #fff; border-bottom: 1px solid #e4e6eb; }
header nav { display: flex; align-items: center; gap: 16px; flex: 1; }
header nav a { color: #4e5969; text-decoration: none; padding: 4px 8px; border-radius: 6px; }
header nav a.active { background: #e8f1ff; color: #0b6bff; }
header .signout { margin-left: auto; display: flex; gap: 8px; align-items: center; }
main { padding: 16px 24px; max-width: 1280px; }
h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 24px; } h3 { font-size: 14px; margin: 0 0 8px; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { text-align: left; padding: 6px 8px; border-bottom: 1px solid #eef0f3; font-size: 13px; vertical-align: top; }
td.long { overflow-wrap: anywhere; } td code { word-break: break-all; }
.counts { display: flex; gap: 12px; flex-wrap: wrap; margin-bottom: 12px; }
.counts span { background: #fff; border: 1px solid #e4e6eb; border-radius: 8px; padding: 6px 10px; font-size: 13px; }
.filter, .inline-form, .bulk { display: flex; gap: 8px; flex-wrap: wrap; align-items: end; margin: 12px 0; }
.dot { display: inline-block; width: 8px; height: 8px; border-radius: 50%; }
.dot.on { background: #12aa60; } .dot.off { background: #c9cdd4; }
.notice { background: #e8f1ff; padding: 8px 12px; border-radius: 6px; word-break: break-all; }
.error, .warning { color: #e04848; }
.facts { display: grid; grid-template-columns: max-content 1fr; gap: 4px 16px; background: #fff; padding: 12px; }
.facts dt { color: #86909c; } .facts dd { margin: 0; word-break: break-all; }
.commands { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 12px; }
.commands h2 { grid-column: 1 / -1; }
form.command { background: #fff; border: 1px solid #e4e6eb; border-radius: 8px; padding: 12px; display: flex; flex-direction: column; gap: 6px; }
label { display: flex; flex-direction: column; gap: 2px; font-size: 13px; }
label.inline { flex-direction: row; align-items: center; gap: 4px; }
button { background: #0b6bff; color: #fff; border: 0; border-radius: 6px; padding: 6px 12px; cursor: pointer; }
.danger button { background: #e04848; margin-top: 16px; }
.login { display: flex; flex-direction: column; gap: 12px; max-width: 320px; }
.state.failed, .state.no_answer { color: #e04848; } .state.succeeded { color: #12aa60; }
.empty { color: #86909c; text-align: center; }
)css";

// The fleet follows changes while its tab is shown (a fragment every 5 seconds), and costs
// nothing while it is hidden; an order code is copied with a click.
constexpr const char* kScript = R"js(
"use strict";
(function () {
  var rows = document.querySelector("tbody[data-rows]");
  function refresh() {
    // Not while hidden, nor while boxes are ticked for a bulk command.
    if (!rows || document.hidden || rows.querySelector("input:checked")) return;
    fetch(rows.getAttribute("data-rows"), { credentials: "same-origin" })
      .then(function (answer) { return answer.ok ? answer.text() : null; })
      .then(function (html) { if (html !== null) rows.innerHTML = html; })
      .catch(function () {});
  }
  if (rows) {
    setInterval(refresh, 5000);
    document.addEventListener("visibilitychange", refresh);
  }
  document.addEventListener("click", function (event) {
    var code = event.target.closest ? event.target.closest("code.copy") : null;
    if (code && navigator.clipboard) navigator.clipboard.writeText(code.textContent);
  });
})();
)js";

}  // namespace

WebAnswer asset(const std::string& path) {
  WebAnswer answer;
  answer.headers.emplace_back("Cache-Control", "max-age=3600");
  if (path == "/assets/site.css") {
    answer.content_type = "text/css; charset=utf-8";
    answer.body = kStyle;
  } else if (path == "/assets/site.js") {
    answer.content_type = "text/javascript; charset=utf-8";
    answer.body = kScript;
  } else {
    answer.status = 404;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = "not found";
  }
  return answer;
}

}  // namespace web
