// The curve fit through the calibration grid.
#include "engine/position/curve_fit.h"

#include "engine/position/curve_weights.h"

namespace penwise {

double BWFIT3P(const double* x, const double* y, int k, double t) {
  double f0, f1, f2;
  lagrangeFactors(x, k, t, f0, f1, f2);
  return (f0 * y[k] + f1 * y[k + 1]) + f2 * y[k + 2];
}

double BW1DFIT(const double* x, const double* y, int n, double t) {
  return curveValue(curveWeights(x, n, t), y, 1);
}

}  // namespace penwise
