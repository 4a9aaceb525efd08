#include "agent/command_requests.hpp"

#include "common/path_text.hpp"
#include "common/text.hpp"

namespace {

// The option and its value, when the value says something.
void add(std::vector<std::string>& args, const char* option,
         const std::optional<std::string>& value, bool trimmed = false) {
  if (!value) return;
  std::string_view text = trimmed ? trim_unicode_space(*value) : std::string_view(*value);
  if (trim_unicode_space(text).empty()) return;
  args.emplace_back(option);
  args.emplace_back(text);
}

void add_flag(std::vector<std::string>& args, const char* flag, bool given) {
  if (given) args.emplace_back(flag);
}

}  // namespace

std::vector<std::string> to_arguments(const PullRequest& request) {
  std::vector<std::string> args{"image", "pull", "--sku", request.sku};
  add(args, "--url", request.url, true);
  add(args, "--file", request.file);
  add(args, "--sha256", request.sha256);
  add(args, "--edition-id", request.edition_id);
  add_flag(args, "--allow-unverified", request.allow_unverified);
  args.insert(args.end(), {"--connections", std::to_string(request.connections)});
  if (request.fit_in) args.insert(args.end(), {"--fit-in", std::to_string(*request.fit_in)});
  return args;
}

std::vector<std::string> to_arguments(const UsbWriteRequest& request) {
  std::vector<std::string> args{
      "usb",   "write",     "--disk",          request.disk,
      "--sku", request.sku, "--confirm-erase", std::to_string(request.confirm_erase)};
  add(args, "--serial", request.serial);
  add(args, "--pe-url", request.pe_url, true);
  add(args, "--pe-sha256", request.pe_sha256);
  add_flag(args, "--allow-unverified", request.allow_unverified);
  return args;
}

std::vector<std::string> to_arguments(const PrepareRequest& request) {
  std::vector<std::string> args{"prepare"};
  add_flag(args, "--check-only", request.check_only);
  add_flag(args, "--production", request.production);
  add(args, "--pe-url", request.pe_url, true);
  add(args, "--pe-sha256", request.pe_sha256);
  add_flag(args, "--allow-unverified", request.allow_unverified);
  if (request.backup && !request.backup->items.empty()) {
    std::string items;
    for (BackupItem item : request.backup->items) {
      for (const BackupItemEntry& entry : kBackupItems) {
        if (entry.item == item) items += (items.empty() ? "" : ",") + std::string(entry.name);
      }
    }
    args.insert(args.end(), {"--backup", items});
    if (request.backup->to)
      args.insert(args.end(), {"--backup-to", path_text(*request.backup->to)});
    add_flag(args, "--backup-allow-skips", request.backup->allow_skips);
  }
  return args;
}

std::vector<std::string> to_arguments(const InstallRequest& request) {
  std::vector<std::string> args{"install"};
  add_flag(args, "--confirm-wipe", request.confirm_wipe);
  add_flag(args, "--cancel", request.cancel);
  // Unattended is what the agent takes anyway: said only when it is not so, which no flag can.
  return args;
}
