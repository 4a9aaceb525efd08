#pragma once

#include <algorithm>
#include <string_view>

#include "agent/zip/decoders.hpp"

namespace fuzzing {

// Compressed bytes handed out `piece` bytes at a time.
class Pieces : public zip::Source {
 public:
  Pieces(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  Result<std::string_view> next() override {
    std::string_view piece = data_.substr(0, std::min(piece_, data_.size()));
    data_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

}  // namespace fuzzing
