#pragma once

namespace brevanto {

// One key of a touch keyboard and the centre of its face, in whatever unit the
// keyboard's creator lays its keys out in. The decoders know no layout of
// their own.
struct KeyCentre {
  char key = 0;
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const KeyCentre&, const KeyCentre&) = default;
};

}  // namespace brevanto
