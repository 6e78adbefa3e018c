// Helpers of the end-to-end tests for comparing what was fed to the
// microphone with what reached the service.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace sayvel::testing {

inline std::vector<double> pcm16(const std::string& bytes, size_t offset = 0) {
  std::vector<double> out;
  for (size_t i = offset; i + 1 < bytes.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, bytes.data() + i, 2);
    out.push_back(v);
  }
  return out;
}

// The normalised correlation of `ref` against `rec` at the best lag of
// `rec` behind `ref`: coarse at a quarter of the rate, then exact around
// the best coarse lag.
inline double best_correlation(const std::vector<double>& ref, const std::vector<double>& rec) {
  auto at = [&](size_t lag, size_t step) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < ref.size() && i + lag < rec.size(); i += step) {
      xy += ref[i] * rec[i + lag];
      xx += ref[i] * ref[i];
      yy += rec[i + lag] * rec[i + lag];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  size_t max_lag = rec.size() > ref.size() / 2 ? rec.size() - ref.size() / 2 : 0;
  size_t best = 0;
  double value = -1;
  for (size_t lag = 0; lag <= max_lag; lag += 4)
    if (double c = at(lag, 4); c > value) value = c, best = lag;
  value = -1;
  for (size_t lag = best >= 8 ? best - 8 : 0; lag <= best + 8; ++lag)
    value = std::max(value, at(lag, 1));
  return value;
}

}  // namespace sayvel::testing
