// Stands in, in the Windows tests, for powershell.exe, shutdown.exe and, renamed, for the agent:
// records its arguments in "<name>.args" next to itself (one per line, UTF-8) and appends them,
// joined by blanks, as a line of "<name>.runs"; prints the bytes of "<name>.out" when there is
// one, else a line on each stream; and exits with the code in "<name>.<first argument>.exit",
// else in "<name>.exit", else 0. A code may be any 32-bit status (3221225477 is 0xC0000005).
// When "<name>.copy" holds two lines, FROM and TO, it first copies FROM over TO: another user
// swapping a file while the stand-in runs. As pnputil, "/export-driver * DIR" writes a driver
// into DIR. With "<name>.sleep" it waits that many seconds before it ends; with "<name>.wait",
// until the file it names (a Windows path) exists, at most two minutes, before it answers. As
// the agent, it writes the bytes of "<name>.<first argument>.report" to the client's channel
// (the pipe handle in CORVANE_REPORT_PIPE), when both are there: the step's report.
#include <windows.h>
// windows.h must come first.
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

std::string utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::wstring wide(const std::string& text) {
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

void write(DWORD which, const std::string& text) {
  DWORD written;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main() {
  wchar_t module[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
  std::wstring path(module, length);
  std::wstring stem = path.substr(0, path.size() - 4);  // without ".exe"
  std::wstring name = stem.substr(stem.find_last_of(L"\\/") + 1);

  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::ofstream record(std::filesystem::path(stem + L".args"), std::ios::binary);
  std::ofstream runs(std::filesystem::path(stem + L".runs"), std::ios::binary | std::ios::app);
  for (int i = 1; i < count; ++i) {
    record << utf8(args[i]) << "\n";
    runs << (i > 1 ? " " : "") << utf8(args[i]);
  }
  runs << "\n";
  record.close();
  runs.close();

  std::ifstream copy_file(std::filesystem::path(stem + L".copy"));
  std::string from, to;
  if (copy_file && std::getline(copy_file, from) && std::getline(copy_file, to)) {
    std::error_code ignored;
    std::filesystem::copy_file(wide(from), wide(to),
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }

  if (count > 3 && std::wstring_view(args[1]) == L"/export-driver") {
    std::filesystem::path driver = std::filesystem::path(args[3]) / L"oem1";
    std::error_code ignored;
    std::filesystem::create_directories(driver, ignored);
    std::ofstream(driver / L"oem1.inf", std::ios::binary)
        << "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  }
  std::ifstream wait_file(std::filesystem::path(stem + L".wait"));
  if (std::string awaited; wait_file && std::getline(wait_file, awaited)) {
    std::error_code ignored;
    for (int i = 0; i < 2400 && !std::filesystem::exists(wide(awaited), ignored); ++i) Sleep(50);
  }
  std::ifstream sleep_file(std::filesystem::path(stem + L".sleep"));
  if (unsigned seconds = 0; sleep_file >> seconds) Sleep(seconds * 1000);

  std::ifstream report_file(
      std::filesystem::path(stem + L"." + (count > 1 ? args[1] : L"") + L".report"),
      std::ios::binary);
  wchar_t pipe[32];
  if (report_file && GetEnvironmentVariableW(L"CORVANE_REPORT_PIPE", pipe, 32) > 0) {
    std::stringstream bytes;
    bytes << report_file.rdbuf();
    std::string report = bytes.str();
    DWORD written;
    WriteFile(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(pipe, nullptr, 10))),
        report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  }

  std::ifstream out_file(std::filesystem::path(stem + L".out"), std::ios::binary);
  if (out_file) {
    std::stringstream bytes;
    bytes << out_file.rdbuf();
    write(STD_OUTPUT_HANDLE, bytes.str());
  } else {
    write(STD_OUTPUT_HANDLE, "stub " + utf8(name) + " out\n");
    write(STD_ERROR_HANDLE, "stub " + utf8(name) + " err\n");
  }

  unsigned long long code = 0;
  std::ifstream exit_file(
      std::filesystem::path(stem + L"." + (count > 1 ? args[1] : L"") + L".exit"));
  if (exit_file) {
    exit_file >> code;
  } else {
    std::ifstream any(std::filesystem::path(stem + L".exit"));
    any >> code;
  }
  ExitProcess(static_cast<UINT>(code));
}
