#pragma once

// The machine's memory bandwidth, measured by a streaming read over the
// runtime's compute pool: what decoding, which reads every weight once a
// token, is measured against.

namespace brevanto {

// Bytes a second with `threads` threads; measured once per thread count.
double measuredBandwidth(int threads);

}  // namespace brevanto
