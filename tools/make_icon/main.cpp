// Usage: make_icon FILE.ico
// Writes the client's icon, drawn from its description, at the sizes Windows shows.
#include <cstdio>
#include <exception>
#include <fstream>

#include "ico_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon FILE.ico\n");
    return 2;
  }
  try {
    std::vector<desk::BrandIcon> icons;
    for (int size : {16, 24, 32, 48, 256}) icons.push_back(desk::render_brand_icon(size));
    std::string bytes = make_icon::ico_file(icons);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_icon: %s\n", e.what());
    return 1;
  }
  return 0;
}
