// A plain, literal implementation of the table builder: the yardstick for the product's builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace penwise::test {

double refBWFIT3P(const double* x, const double* y, int k, double t);
double refBW1DFIT(const double* x, const double* y, int n, double t);

struct CalibrationInput {
  int refNx = 0, refNy = 0;
  std::vector<double> Ul, Vl;  // refNx × refNy, row by row
  double Xs[8] = {}, Ys[8] = {};
  int TableM = 0, TableN = 0, STEP_U = 1, STEP_V = 1;
  int HW_Type = 0;
  int scrX = 1024, scrY = 768;
};

struct ReferenceTables {
  std::vector<double> gXYU, gXYV;  // [a][b], row stride 828
  std::vector<double> UVX, UVY;    // [i][j], row stride 800
  std::vector<int32_t> BdrL0, BdrR0;
  double gXYUat(int a, int b) const { return gXYU[static_cast<size_t>(a) * 828 + b]; }
  double gXYVat(int a, int b) const { return gXYV[static_cast<size_t>(a) * 828 + b]; }
};

// The forward map only (steps 1 to 5 of the builder).
ReferenceTables refForwardMap(const CalibrationInput& in);
// The nearest-point search over a reference forward map.
void refUv2xy(const ReferenceTables& t, const double in[2], double out[2]);
// The inverse map for rows i in [firstRow, lastRow) (all rows by default).
void refInverseRows(ReferenceTables& t, const CalibrationInput& in, int firstRow, int lastRow);
void refCalcBD0(ReferenceTables& t, const CalibrationInput& in);

}  // namespace penwise::test
