#include "desk/edition_fit.hpp"

#include "common/text.hpp"
#include "desk/texts.hpp"

namespace desk {

EditionFit fit_of(const Edition& edition, const std::string& shared_url,
                  const std::optional<MachineFacts>& facts) {
  if (!edition.problem.empty()) return {Verdict::Unusable, {}, edition.problem};
  if (edition.file.empty() && trim_unicode_space(edition.url).empty() &&
      trim_unicode_space(shared_url).empty())
    return {Verdict::NoSource, {}};
  // A built-in edition is what the rules know it as; a local image what its metadata says.
  const KnownEdition* known = known_edition(edition.sku);
  std::optional<SystemKind> kind = known != nullptr ? std::optional(known->kind()) : edition.kind;
  if (!facts || !kind) return {};
  // The image's size is known only once it is downloaded: the agent checks that one.
  EditionFit fit{Verdict::Fits, judge_fit(*facts, *kind, std::nullopt)};
  if (fit.reasons.empty()) return fit;
  if (is_refusal(fit.reasons.front())) {
    std::erase_if(fit.reasons, [](FitReason reason) { return !is_refusal(reason); });
    fit.verdict = Verdict::Refused;
  } else {
    fit.verdict = Verdict::Caveats;
  }
  return fit;
}

std::string fit_line(const EditionFit& fit) {
  auto joined = [&] {
    std::string text;
    for (FitReason reason : fit.reasons)
      text += (text.empty() ? "" : texts::kReasonJoin) + std::string(texts::fit_reason(reason));
    return text;
  };
  switch (fit.verdict) {
    case Verdict::Fits:
      return texts::kFits;
    case Verdict::Caveats:
      return texts::kFitsWithCaveats + joined();
    case Verdict::Refused:
      return texts::kCannotInstall + joined();
    case Verdict::NoSource:
      return texts::kNoSourceShort;
    case Verdict::Unusable:
      return texts::kUnusableImage + fit.problem;
    case Verdict::Unknown:
      break;
  }
  return "";
}

std::string stick_line(const Edition& edition) {
  if (!edition.problem.empty()) return texts::kUnusableImage + edition.problem;
  const KnownEdition* known = known_edition(edition.sku);
  std::optional<SystemKind> kind = known != nullptr ? std::optional(known->kind()) : edition.kind;
  if (!kind) return "";
  std::string line = texts::kStickStarts;
  if (kind->release == WindowsRelease::Windows11) line += texts::kWindows11Needs;
  if (kind->arch == kArchX86) line += texts::kX86OnBios;
  return line;
}

std::vector<std::string> fit_caveats(const EditionFit& fit) {
  std::vector<std::string> lines;
  if (fit.verdict != Verdict::Caveats) return lines;
  for (FitReason reason : fit.reasons) lines.emplace_back(texts::fit_reason(reason));
  return lines;
}

std::optional<std::size_t> recommended_edition(const std::vector<Edition>& editions,
                                               const std::string& shared_url,
                                               const std::optional<MachineFacts>& facts) {
  // Only an edition that can be had, and that this computer can run (or may).
  auto runs = [&](std::size_t i) {
    Verdict verdict = fit_of(editions[i], shared_url, facts).verdict;
    return verdict != Verdict::Refused && verdict != Verdict::NoSource &&
           verdict != Verdict::Unusable;
  };
  std::optional<std::size_t> wanted;
  for (std::size_t i = 0; i < editions.size() && !wanted; ++i) {
    if (editions[i].sku == RECOMMENDED_SKU) wanted = i;
  }
  if (wanted && runs(*wanted)) return wanted;
  for (std::size_t i = 0; wanted && i < editions.size(); ++i) {
    if (editions[i].group == editions[*wanted].group && runs(i)) return i;
  }
  for (std::size_t i = 0; i < editions.size(); ++i) {
    if (runs(i) && (known_edition(editions[i].sku) != nullptr || editions[i].kind)) return i;
  }
  return std::nullopt;
}

}  // namespace desk
