#pragma once

#include <string>

namespace brevanto {

// A model correction the user committed.
struct AcceptedCorrection {
  std::string engineText;    // what the engine proposed for the corrected stretch
  std::string acceptedText;  // what the model proposed and the user committed

  friend bool operator==(const AcceptedCorrection&, const AcceptedCorrection&) = default;
};

}  // namespace brevanto
