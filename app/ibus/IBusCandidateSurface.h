#pragma once

// Where the live engine shows its candidates: IBus's lookup table and
// auxiliary text of the focused input context, drawn by the desktop's
// input-method panel next to the caret. Main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

class IBusCandidateSurface {
 public:
  struct Row {
    std::string label;  // the digit that picks it
    std::string text;
    friend bool operator==(const Row&, const Row&) = default;
  };

  virtual ~IBusCandidateSurface() = default;

  // The rows in order; `cursor` is the highlighted row.
  virtual void updateLookupTable(const std::vector<Row>& rows, std::int64_t cursor) = 0;
  virtual void hideLookupTable() = 0;
  // An empty text hides it.
  virtual void updateAuxiliaryText(std::string_view text) = 0;

 protected:
  IBusCandidateSurface() = default;
  IBusCandidateSurface(const IBusCandidateSurface&) = default;
  IBusCandidateSurface& operator=(const IBusCandidateSurface&) = default;
};

}  // namespace brevanto
