// Stands in for powershell.exe and shutdown.exe in the Windows tests: records its arguments
// in "<name>.args" next to itself (one per line, UTF-8), prints one line on each stream, and
// exits with the code found in "<name>.exit" (0 when there is none).
#include <windows.h>
// windows.h must come first.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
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
  for (int i = 1; i < count; ++i) record << utf8(args[i]) << "\n";
  record.close();

  std::string line_out = "stub " + utf8(name) + " out\n",
              line_err = "stub " + utf8(name) + " err\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line_out.data(), static_cast<DWORD>(line_out.size()),
            &written, nullptr);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line_err.data(), static_cast<DWORD>(line_err.size()),
            &written, nullptr);

  int code = 0;
  std::ifstream exit_file(std::filesystem::path(stem + L".exit"));
  exit_file >> code;
  return code;
}
