// The blended quadratic of the curve fit, split into the part that depends only on the abscissae
// and t (computed once per t) and the part that takes the ordinates. The split keeps every
// floating-point operation of the direct evaluation, in the same order, so results are identical.
#pragma once

namespace penwise {

struct CurveWeights {
  bool blended = false;
  int k = 0;                      // first node of the quadratic p (and of the single quadratic)
  double p0 = 0, p1 = 0, p2 = 0;  // Lagrange factors of p over nodes k, k+1, k+2
  double q0 = 0, q1 = 0, q2 = 0;  // of q over nodes k+1, k+2, k+3 (blended only)
  double wP = 0, wQ = 0, h = 0;   // blend: (x[k+2] - t) p / h + q (t - x[k+1]) / h
};

// Factors of the quadratic through nodes k, k+1, k+2 at t, each the whole factor that the
// direct form multiplies its ordinate with.
inline void lagrangeFactors(const double* x, int k, double t, double& f0, double& f1, double& f2) {
  double x0 = x[k], x1 = x[k + 1], x2 = x[k + 2];
  f0 = (t - x1) * (t - x2) / (x0 - x1) / (x0 - x2);
  f1 = (t - x2) * (t - x0) / (x1 - x0) / (x1 - x2);
  f2 = (t - x1) * (t - x0) / (x2 - x0) / (x2 - x1);
}

inline CurveWeights curveWeights(const double* x, int n, double t) {
  CurveWeights w;
  if (n == 3 || t <= x[1]) {
    w.k = 0;
  } else if (t >= x[n - 2]) {
    w.k = n - 3;
  } else {
    int k = 1;
    while (t > x[k]) ++k;  // x[k-1] < t <= x[k], 2 <= k <= n-2
    w.blended = true;
    w.k = k - 2;
    w.h = x[k] - x[k - 1];
    w.wP = x[k] - t;
    w.wQ = t - x[k - 1];
    lagrangeFactors(x, k - 1, t, w.q0, w.q1, w.q2);
  }
  lagrangeFactors(x, w.k, t, w.p0, w.p1, w.p2);
  return w;
}

// The curve's value for ordinates y[0], y[stride], y[2 stride], …
inline double curveValue(const CurveWeights& w, const double* y, int stride) {
  const double* yk = y + w.k * stride;
  double p = (w.p0 * yk[0] + w.p1 * yk[stride]) + w.p2 * yk[2 * stride];
  if (!w.blended) return p;
  double q = (w.q0 * yk[stride] + w.q1 * yk[2 * stride]) + w.q2 * yk[3 * stride];
  return w.wP * p / w.h + q * w.wQ / w.h;
}

}  // namespace penwise
