// The agent's command line: the input is the arguments, separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/cli.hpp"
#include "common/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"corvane"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  auto parsed = cli::parse_command_line(args);
  // What the agent prints of it cannot drive a terminal, whatever the arguments hold.
  if (!is_printable_lines(printable_lines(parsed.out)) ||
      !is_printable_lines(printable_lines(parsed.err))) {
    std::abort();
  }
  return 0;
}
