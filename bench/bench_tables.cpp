// The table builder: the literal builder against the product's, on the two geometries that
// matter most, and the cost of one reading correction. Ratios are against the literal builder
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "../tests/position/reference_tables.h"
#include "../tests/position/table_fixture.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reading_correction.h"
#include "engine/position/spot.h"
#include "platform/log.h"

using namespace penwise;
using namespace penwise::test;

namespace {

const Geometry kLarge = {"338x500 steps 3,1", 338, 500, 3, 1};
const Geometry kSmall = {"250x250 steps 3,3", 250, 250, 3, 3};

void BM_LiteralCalcTB(benchmark::State& state, Geometry g) {
  CalibrationInput in = calibration(7, 7, 5, keystoneCamera, g);
  for (auto _ : state) {
    ReferenceTables ref = refForwardMap(in);
    refInverseRows(ref, in, 0, in.TableM);
    benchmark::DoNotOptimize(ref.UVX.data());
  }
}

void BM_CalcTB(benchmark::State& state, Geometry g) {
  platform::DiagCapture quiet;
  CalibrationInput in = calibration(7, 7, 5, keystoneCamera, g);
  load(in);
  for (auto _ : state) benchmark::DoNotOptimize(Calc_TB());
}

void BM_TransB(benchmark::State& state) {
  platform::DiagCapture quiet;
  load(calibration(7, 7, 5, keystoneCamera, kLarge));
  Calc_TB();
  double u = 0;
  for (auto _ : state) {
    SPOT.x = 100 + u;
    SPOT.y = 200 + u * 0.5;
    TransB();
    benchmark::DoNotOptimize(SPOT.x);
    u = u < 600 ? u + 0.03125 : 0;
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_LiteralCalcTB, 338x500_s3_1, kLarge)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_CalcTB, 338x500_s3_1, kLarge)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_LiteralCalcTB, 250x250_s3_3, kSmall)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_CalcTB, 250x250_s3_3, kSmall)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TransB);

// Prints the ratio of each literal build to the product build of the same geometry.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // "BM_CalcTB/338x500_s3_1/min_time:2.000": the builder, then the geometry. Both builders
      // report in milliseconds.
      std::string name = run.benchmark_name();
      auto first = name.find('/');
      if (first == std::string::npos) continue;
      auto second = name.find('/', first + 1);
      times_[name.substr(0, first)][name.substr(first + 1, second - first - 1)] =
          run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [geometry, literal] : times_["BM_LiteralCalcTB"]) {
      double fast = times_["BM_CalcTB"][geometry];
      std::printf("Calc_TB %s, 7x7 grid: literal %.1f ms, product %.2f ms, %.1fx faster\n",
                  geometry.c_str(), literal, fast, fast > 0 ? literal / fast : 0.0);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
