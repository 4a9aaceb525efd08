#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "agent/machine_fit.hpp"
#include "desk/catalog.hpp"

// What the picker says of each edition on this computer: whether it can be downloaded at all
// (it needs a source), and whether this computer can run it (the agent's own rule table).
namespace desk {

enum class Verdict {
  Unknown,   // the machine's facts have not arrived, or nothing is known of the edition
  Fits,      // nothing stands against it
  Caveats,   // it installs, with what is said
  Refused,   // this computer cannot run it
  NoSource,  // nothing says where its image comes from
  Unusable,  // a file of the user's that holds no image the agent can take
};

struct EditionFit {
  Verdict verdict = Verdict::Unknown;
  std::vector<FitReason> reasons;  // the refusals, else the caveats
  std::string problem;             // an Unusable file's reason
};

// The verdict for `edition` given the image address every edition shares (`shared_url`, when
// not blank) and this computer's facts (none until they have arrived).
EditionFit fit_of(const Edition& edition, const std::string& shared_url,
                  const std::optional<MachineFacts>& facts);

// The one line the picker shows for a fit: "适合这台电脑", the caveats, or why not.
std::string fit_line(const EditionFit& fit);

// On the Usb screen, where the stick starts another computer: what it starts on and what the
// edition itself needs, instead of this computer's verdict; empty when nothing is known of it.
std::string stick_line(const Edition& edition);

// The caveats of a fit, a line each, for the confirmation.
std::vector<std::string> fit_caveats(const EditionFit& fit);

// Which edition carries the 推荐 mark: RECOMMENDED_SKU when this computer can run it (or its
// fit is not known), else the first edition of its group that fits, else of any group; none
// when nothing fits.
std::optional<std::size_t> recommended_edition(const std::vector<Edition>& editions,
                                               const std::string& shared_url,
                                               const std::optional<MachineFacts>& facts);

}  // namespace desk
