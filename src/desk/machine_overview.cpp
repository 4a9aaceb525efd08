/*
 * Asks Windows about the computer through one PowerShell run and turns the printed text into
 * labelled rows. snapshot_machine starts the script under a time and an output limit,
 * overview_lines reduces what came back to "key: value" lines or to the default ones, and
 * overview_rows picks out the known keys and swaps them for labels. The keys tie these steps
 * together: they stand in kFacts and again in the script, and have to agree byte for byte.
 */
#include "desk/machine_overview.hpp"

#include "agent/machine_facts.hpp"
#include "common/text.hpp"

namespace desk {
namespace {

struct Fact {
  std::string_view key;    // as the script prints it
  std::string_view label;  // as the card shows it
};

// The order here is the order of the rows. A key that differs from the script's finds no line, and
// its row drops out without an error. The labels also stand, in the same order, in
// texts::kOverviewLabels.
constexpr Fact kFacts[] = {
    {"当前系统", "系统"}, {"分区形式", "分区"}, {"CPU型号", "处理器"}, {"电脑内存", "内存"},
    {"硬盘", "硬盘"},     {"显卡型号", "显卡"}, {"机型", "机型"},      {"网络状态", "网络"},
};

// Errors are silenced, so a failed query leaves its value empty and Show prints 未读取 in its place.
// The encoding is set before anything is printed, or the Chinese keys could arrive in another code
// page and match nothing. 1GB is 2^30 in PowerShell: 17,179,869,184 bytes of memory print as "16
// GB".
constexpr std::string_view kScript = R"(
$utf8 = New-Object System.Text.UTF8Encoding $false
$OutputEncoding = $utf8
[Console]::OutputEncoding = $utf8
$ErrorActionPreference = 'SilentlyContinue'
$os = Get-CimInstance Win32_OperatingSystem
$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
$cs = Get-CimInstance Win32_ComputerSystem
$gpu = Get-CimInstance Win32_VideoController | Select-Object -First 1
$disk = Get-CimInstance Win32_DiskDrive | Sort-Object Index | Select-Object -First 1
$boot = Get-CimInstance Win32_DiskPartition | Where-Object { $_.BootPartition -eq $true } | Select-Object -First 1
$net = Get-CimInstance Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=True' | Select-Object -First 1
$style = ''; if ($boot) { if ($boot.Type -like 'GPT*') { $style = 'GPT' } else { $style = 'MBR' } }
$ip = ''; if ($net -and $net.IPAddress) { $ip = @($net.IPAddress)[0] }
$memory = ''; if ($cs.TotalPhysicalMemory) { $memory = '{0:N0} GB' -f ($cs.TotalPhysicalMemory / 1GB) }
$size = ''; if ($disk.Size) { $size = '{0:N0} GB' -f ($disk.Size / 1GB) }
$diskText = ''; if ($disk) { $diskText = (@($disk.Model, $size) | Where-Object { $_ }) -join ' · ' }
$board = (@($cs.Manufacturer, $cs.Model) | Where-Object { $_ }) -join ' '
$network = '未连接'; if ($ip) { $network = '已连接 ' + $ip }
function Show($key, $value) { if (-not $value) { $value = '未读取' }; Write-Output ($key + ': ' + $value) }
Show '当前系统' $os.Caption
Show '分区形式' $style
Show 'CPU型号' $cpu.Name
Show '电脑内存' $memory
Show '硬盘' $diskText
Show '显卡型号' $gpu.Name
Show '机型' $board
Show '网络状态' $network
)";

// A line longer than this is cut with "…": the card has room for far less.
constexpr std::size_t kLongestLine = 256;

// `text` cut to at most `limit` bytes of whole characters, with "…" when cut.
std::string cut_to(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The mark is three bytes in UTF-8, so `limit` must be at least 3. Stepping back over
  // continuation bytes keeps characters whole: with 256 the cut starts at 253, and a character in
  // bytes 252 to 254 moves it to 252, which gives 255 bytes in all.
  std::size_t cut = limit - 3;  // room for the mark
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

std::string_view overview_script() { return kScript; }

std::vector<std::string> default_overview_lines() {
  std::vector<std::string> lines;
  for (const Fact& fact : kFacts) lines.push_back(std::string(fact.key) + ": 未读取");
  return lines;
}

std::vector<std::string> overview_lines(const Result<platform::ProcessOutput>& run) {
  if (!run || run->timed_out || run->output_cut || run->exit_code != 0)
    return default_overview_lines();
  std::string_view out = run->out;
  // Left in place, the mark could become part of the first key, which would then equal none in
  // kFacts.
  if (out.starts_with("\xEF\xBB\xBF"))
    out.remove_prefix(3);  // a PowerShell that ignored its encoding
  std::string text(trim_unicode_space(lossy_utf8(out)));
  std::vector<std::string> lines;
  // The last line has no '\n', so its end is text.size() and the next start lies one past that,
  // which ends the loop. An empty text makes one pass and adds nothing.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.find(':') != std::string_view::npos) lines.push_back(cut_to(line, kLongestLine));
    start = end + 1;
  }
  return lines.size() > 3 ? lines : default_overview_lines();
}

std::vector<std::string> snapshot_machine(std::chrono::milliseconds time_limit) {
  platform::CaptureOptions options;
  options.no_window = true;
  options.time_limit = time_limit;
  options.output_limit = kLongestOutput;
  return overview_lines(platform::run_captured(
      "powershell", {"-NoProfile", "-Command", std::string(kScript)}, options));
}

// Facts that cannot be read (a FIRMWARE_TYPE nobody can read, say) are unknown here; the agent
// refuses to stage with the reason.
MachineReport read_this_machine() {
  return MachineReport{snapshot_machine(), machine_facts().value_or(MachineFacts{})};
}

std::vector<std::pair<std::string, std::string>> overview_rows(
    const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const std::string& line : lines) {
    std::string_view text = line;
    // The first colon splits, so a value with colons of its own stays whole: "网络状态: 已连接 fe80::1"
    // keeps its address.
    std::size_t colon = text.find(':');
    std::size_t width = 1;
    if (colon == std::string_view::npos) {
      colon = text.find("\uFF1A");
      width = 3;
    }
    if (colon == std::string_view::npos) continue;
    pairs.emplace_back(trim_unicode_space(text.substr(0, colon)),
                       trim_unicode_space(text.substr(colon + width)));
  }
  std::vector<std::pair<std::string, std::string>> rows;
  // Going through kFacts outside and the pairs inside gives the fixed order whatever order the
  // lines came in; a key without a line gets no row.
  for (const Fact& fact : kFacts) {
    for (const auto& [key, value] : pairs) {
      if (key == fact.key) {
        rows.emplace_back(fact.label, value);
        break;
      }
    }
  }
  return rows;
}

}  // namespace desk
