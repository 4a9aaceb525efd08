#include "wire/phase.hpp"

#include "common/json.hpp"
#include "common/text.hpp"

namespace {

constexpr std::array<std::string_view, 11> kLabels = {
    "等待操作",         "本机已登记",     "正在下载系统",       "系统镜像已就绪",
    "正在准备安装环境", "安装环境已就绪", "即将重启并开始安装", "正在安装系统",
    "正在写入系统",     "安装完成",       "操作未完成",
};

}  // namespace

std::string_view wire_name(Phase phase) { return kPhaseWireNames[static_cast<std::size_t>(phase)]; }

std::string_view phase_label(Phase phase) { return kLabels[static_cast<std::size_t>(phase)]; }

std::string display_message(Phase phase, std::string_view message) {
  if (contains_cjk_ideograph(message)) return std::string(message);
  return std::string(phase_label(phase));
}

Result<Phase> parse_phase(std::string_view text) {
  std::string normalized = ascii_lowercase(trim_unicode_space(text));
  if (normalized == "pe" || normalized == "winpe") normalized = "pe_running";
  if (normalized == "apply" || normalized == "applying") normalized = "applying_image";
  for (std::size_t i = 0; i < kPhaseWireNames.size(); ++i) {
    if (kPhaseWireNames[i] == normalized) return static_cast<Phase>(i);
  }
  return fail(Error(unknown_variant_message(normalized, kPhaseWireNames))
                  .context("unknown phase: " + quote_excerpt(text)));
}
