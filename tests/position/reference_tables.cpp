// The literal table builder, written the way the procedure reads, for comparison only.
#include "reference_tables.h"

#include <cmath>

namespace penwise::test {

// Computes the calibration tables by direct formulas, as a reference for comparison. refForwardMap
// interpolates the camera samples into U and V for each screen point, and the other functions read
// that map, so it must be built first. refInverseRows asks refUv2xy for the entry nearest to each
// camera grid point, while refCalcBD0 follows the screen's border through the map. Map index a
// stands for X = a - 30 and b for Y = b - 30, which leaves a margin around the screen.
double refBWFIT3P(const double* x, const double* y, int k, double t) {
  double x0 = x[k], x1 = x[k + 1], x2 = x[k + 2];
  // Each term is its own ordinate at its node and zero at the other two, so nodes must be
  // distinct. Nodes 0, 1, 2 with ordinates 0, 1, 4 give 0 - 3 + 12 = 9 at t = 3.
  double L0 = (t - x1) * (t - x2) / (x0 - x1) / (x0 - x2) * y[k];
  double L1 = (t - x2) * (t - x0) / (x1 - x0) / (x1 - x2) * y[k + 1];
  double L2 = (t - x1) * (t - x0) / (x2 - x0) / (x2 - x1) * y[k + 2];
  // Floating-point addition depends on order; regrouping could change the last bits.
  return (L0 + L1) + L2;
}

// Needs at least three ascending nodes. End intervals, and points beyond them, use a single
// parabola.
double refBW1DFIT(const double* x, const double* y, int n, double t) {
  if (n == 3) return refBWFIT3P(x, y, 0, t);
  if (t <= x[1]) return refBWFIT3P(x, y, 0, t);
  if (t >= x[n - 2]) return refBWFIT3P(x, y, n - 3, t);
  // Here x[1] < t < x[n - 2], so the search stops with k between 2 and n - 2 and both parabolas
  // stay inside the arrays.
  int k = 1;
  while (t > x[k]) k++;
  double h = x[k] - x[k - 1];
  double p = refBWFIT3P(x, y, k - 2, t);
  double q = refBWFIT3P(x, y, k - 1, t);
  // The weight moves linearly from p at x[k - 1] to q at x[k], joining neighbouring intervals
  // without a jump.
  return (x[k] - t) * p / h + q * (t - x[k - 1]) / h;
}

ReferenceTables refForwardMap(const CalibrationInput& in) {
  ReferenceTables t;
  // Stored column first, so UUl[c] can serve directly as the ordinates along Y.
  double UUl[8][8] = {}, VVl[8][8] = {};
  for (int r = 0; r < in.refNy; r++)
    for (int c = 0; c < in.refNx; c++) {
      UUl[c][r] = in.Ul[r * in.refNx + c];
      VVl[c][r] = in.Vl[r * in.refNx + c];
    }
  // Static storage keeps these large arrays off the stack but is shared between calls, so calls
  // must not overlap.
  static double gXU[8][1084], gXV[8][1084], gYU[8][828], gYV[8][828];
  for (int r = 0; r < in.refNy; r++) {
    double ordinates[8];
    for (int c = 0; c < in.refNx; c++) ordinates[c] = UUl[c][r];
    for (int a = 0; a < 1084; a++) gXU[r][a] = refBW1DFIT(in.Xs, ordinates, in.refNx, a - 30);
    for (int c = 0; c < in.refNx; c++) ordinates[c] = VVl[c][r];
    for (int a = 0; a < 1084; a++) gXV[r][a] = refBW1DFIT(in.Xs, ordinates, in.refNx, a - 30);
  }
  for (int c = 0; c < in.refNx; c++) {
    for (int b = 0; b < 828; b++) gYU[c][b] = refBW1DFIT(in.Ys, UUl[c], in.refNy, b - 30);
    for (int b = 0; b < 828; b++) gYV[c][b] = refBW1DFIT(in.Ys, VVl[c], in.refNy, b - 30);
  }
  t.gXYU.assign(1084 * 828, 0);
  t.gXYV.assign(1084 * 828, 0);
  for (int b = 0; b < 828; b++)
    for (int a = 0; a < 1084; a++) {
      double X = a - 30, Y = b - 30;
      double across[8];
      for (int c = 0; c < in.refNx; c++) across[c] = gYU[c][b];
      double u1 = refBW1DFIT(in.Xs, across, in.refNx, X);
      for (int r = 0; r < in.refNy; r++) across[r] = gXU[r][a];
      double u2 = refBW1DFIT(in.Ys, across, in.refNy, Y);
      // Averages both interpolation orders, Y then X and X then Y.
      t.gXYU[a * 828 + b] = (u1 + u2) * 0.5;
      for (int c = 0; c < in.refNx; c++) across[c] = gYV[c][b];
      double v1 = refBW1DFIT(in.Xs, across, in.refNx, X);
      for (int r = 0; r < in.refNy; r++) across[r] = gXV[r][a];
      double v2 = refBW1DFIT(in.Ys, across, in.refNy, Y);
      t.gXYV[a * 828 + b] = (v1 + v2) * 0.5;
    }
  return t;
}

// Searches in steps of 50, 5 and 1; on ties the first entry found wins.
void refUv2xy(const ReferenceTables& t, const double in[2], double out[2]) {
  double U = in[0], V = in[1];
  double best = 99999.0;
  int aB = 512, bB = 384;
  auto distance = [&](int a, int b) {
    return std::fabs(t.gXYUat(a, b) - U) + std::fabs(t.gXYVat(a, b) - V);
  };
  for (int b = 0; b <= 800; b += 50)
    for (int a = 0; a <= 1050; a += 50) {
      double d = distance(a, b);
      if (d < best) {
        best = d;
        aB = a;
        bB = b;
      }
    }
  struct Pass {
    int step, rows, reach;
  };
  for (Pass pass : {Pass{5, 100, 50}, Pass{1, 10, 5}}) {
    int b = bB - pass.rows > 0 ? bB - pass.rows : 0;
    // The bound is re-evaluated, so a better match further down extends the scan.
    for (; b < (bB + pass.rows < 828 ? bB + pass.rows : 828); b += pass.step) {
      int A = aB + pass.reach;
      for (int a = aB - pass.reach > 0 ? aB - pass.reach : 0; a < (A < 1084 ? A : 1084);
           a += pass.step) {
        double d = distance(a, b);
        if (d < best) {
          best = d;
          aB = a;
          bB = b;
          // Extends this row too: with reach 50, a match at 540 moves the end to 590.
          A = a + pass.reach;
        }
      }
    }
  }
  out[0] = aB - 30;
  out[1] = bB - 30;
}

void refInverseRows(ReferenceTables& t, const CalibrationInput& in, int firstRow, int lastRow) {
  // resize keeps rows filled by earlier calls.
  t.UVX.resize(800 * 800, 0);
  t.UVY.resize(800 * 800, 0);
  for (int i = firstRow; i < lastRow; i++)
    for (int j = 0; j < in.TableN; j++) {
      double uv[2] = {static_cast<double>(i * in.STEP_U), static_cast<double>(j * in.STEP_V)};
      double xy[2];
      refUv2xy(t, uv, xy);
      t.UVX[i * 800 + j] = xy[0];
      t.UVY[i * 800 + j] = xy[1];
    }
}

void refCalcBD0(ReferenceTables& t, const CalibrationInput& in) {
  // 0x2F masks to 32 and gives 750; 0x30 gives 1000.
  int limit = (in.HW_Type & 0xF0) < 48 ? 750 : 1000;
  // Starting values for a minimum and a maximum; unvisited rows keep them.
  t.BdrL0.assign(320, limit);
  t.BdrR0.assign(320, 0);
  double scrRx = in.scrX * (1.0 / 1024), scrRy = in.scrY / 768.0;
  // Integer division truncates: a width of 1024 gives -10 here and 1034 for xR.
  int xL = static_cast<int>(((-in.scrX) / 100) / scrRx);
  int xR = static_cast<int>((in.scrX + in.scrX / 100) / scrRx);
  int yT = static_cast<int>(((-in.scrY) / 100) / scrRy);
  int yB = static_cast<int>((in.scrY + in.scrY / 100) / scrRy);
  auto visit = [&](int X, int Y) {
    double U = t.gXYUat(X + 30, Y + 30), V = t.gXYVat(X + 30, Y + 30);
    double u = U > 0 ? U : 0;
    // Two camera rows share an entry: V = 301 gives 150.
    int k = V / 2 < 0 ? 0 : static_cast<int>(V / 2);
    if (k >= 320) return;
    if (t.BdrL0[k] > u) t.BdrL0[k] = static_cast<int>(u);
    if (u > t.BdrR0[k]) t.BdrR0[k] = static_cast<int>(u);
  };
  for (int Y = yT; Y < yB; Y++) visit(xL, Y);
  for (int Y = yT; Y < yB; Y++) visit(xR, Y);
  for (int X = xL; X < xR; X++) visit(X, yT);
  for (int X = xL; X < xR; X++) visit(X, yB);
  // Only the right border needs clamping, since the left one starts at the limit and only
  // decreases.
  for (auto& r : t.BdrR0)
    if (r > limit) r = limit;
}

}  // namespace penwise::test
