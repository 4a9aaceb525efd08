#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

// An error is a chain of messages, outermost first. Callers that know more wrap it with
// context(); only the entry point prints it.
class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Returns this error with `outer` put in front of the chain.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  const std::vector<std::string>& messages() const { return chain_; }
  const std::string& outermost() const { return chain_.front(); }

  // All messages joined by ": ", outermost first.
  std::string render() const {
    std::string text;
    for (const auto& message : chain_) {
      if (!text.empty()) text += ": ";
      text += message;
    }
    return text;
  }

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Wraps the error of a failed result with one more layer of context.
template <class T>
std::unexpected<Error> with_context(Result<T>&& failed, std::string outer) {
  return std::unexpected<Error>(std::move(failed).error().context(std::move(outer)));
}

// Hands the error of a failed result on unchanged.
template <class T>
std::unexpected<Error> pass_on(Result<T>& failed) {
  return std::unexpected<Error>(std::move(failed).error());
}
