// A calibration's whole way: camera readings of the targets, the unit's memory across a
// restart, and lookup tables that put the pointer where the pen is.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/calibration/calibration_block.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/calibration_image.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reading_correction.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/virtual_unit/camera_model.h"
#include "tests/device/device_fixture.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;
using Block = std::array<uint8_t, kCalBlockSize>;

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;
constexpr int kSideSpace = 5;

struct PointerErrors {
  double mean = 0;
  double p95 = 0;
  double max = 0;
};

PointerErrors summarize(std::vector<double> errors) {
  std::sort(errors.begin(), errors.end());
  PointerErrors e;
  for (double d : errors) e.mean += d;
  e.mean /= static_cast<double>(errors.size());
  e.p95 = errors[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(errors.size()))) - 1];
  e.max = errors.back();
  return e;
}

class CalibrationRoundTripTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    platform::setTimeScale(0.02);
    controller = SlateHIDController::sharedHIDController();
  }
  void TearDown() override {
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    DeviceTest::TearDown();
    for (const auto& file : storageFiles) std::filesystem::remove(file);
  }

  std::string freshStorageFile(const std::string& tag) {
    std::string file = ::testing::TempDir() + "calibration_round_trip_" + tag + ".nvm";
    std::filesystem::remove(file);
    storageFiles.push_back(file);
    return file;
  }

  platform::DiagCapture quiet;
  SlateHIDController* controller = nullptr;
  std::vector<std::string> storageFiles;
};

TEST_F(CalibrationRoundTripTest, StoredCalibrationSurvivesARestartAndPointsWhereThePenIs) {
  const auto camera = vu::CameraModel::preset("mild", kScreenW, kScreenH);
  ASSERT_TRUE(camera);

  // Bounds on the distance between the pen and the pointer, in pixels. The inverse tables hold
  // whole virtual units (1.875 px across, 1.41 px down on this screen), so rounding alone puts
  // a node up to half a unit off on each axis, and interpolating between such nodes adds their
  // errors up; the reading's 1/32 and the block's 1/65 camera-unit steps cost under 0.1 px. A
  // dense grid adds little fitting error: measured mean / p95 / worst 0.50 / 0.88 / 1.75 px for
  // 7 x 7 and 0.61 / 1.17 / 1.64 for 5 x 4. So half a unit across (1 px) bounds the mean and
  // two units across (3.75 px) every point. Three targets a row cannot follow the keystone and
  // the lens' bow: one quadratic per row and column leaves a few units (measured 3.90 / 6.36 /
  // 7.27 px); its bounds allow half again.
  struct Case {
    int nx, ny;
    double meanBound, maxBound;
  };
  const Case cases[] = {
      {3, 3, 6.0, 11.0},
      {5, 4, 1.0, 3.75},
      {7, 7, 1.0, 3.75},
  };
  std::vector<PointerErrors> measured;

  for (const Case& c : cases) {
    const std::string tag = std::to_string(c.nx) + "x" + std::to_string(c.ny);
    SCOPED_TRACE(tag);
    const int n = c.nx * c.ny;

    gSettings = EngineSettings{};
    gGrid = ReferenceGrid{};
    resetLookupTablesForTest();
    gSettings.refNx = c.nx;
    gSettings.refNy = c.ny;
    gSettings.sideSpace = kSideSpace;
    gGrid.scrX = kScreenW;
    gGrid.scrY = kScreenH;
    CalcRefXY();
    std::vector<vu::CameraPoint> samples;
    for (int r = 0; r < c.ny; ++r)
      for (int col = 0; col < c.nx; ++col) {
        auto reading =
            vu::quantize(camera->toCamera(gGrid.Xs[col] * gGrid.scrRx, gGrid.Ys[r] * gGrid.scrRy));
        ASSERT_TRUE(vu::inCameraRange(reading));
        gSettings.Ul[r * c.nx + col] = reading.u;
        gSettings.Vl[r * c.nx + col] = reading.v;
        samples.push_back(reading);
      }
    Block image;
    ASSERT_EQ(CalcEU(c.nx, c.ny, kSideSpace, gSettings.Ul, gSettings.Vl, image.data()), 1);

    const std::string storageFile = freshStorageFile(tag);
    auto unitBefore = std::make_shared<vu::VirtualUnit>();
    ASSERT_EQ(unitBefore->setStorageFile(storageFile), vu::UnitStorage::LoadResult::NoFile);
    bus.plug(unitBefore);
    ASSERT_EQ(onTrackingThread([&] { return UpCAL(image.data()); }), 1);
    bus.unplug(unitBefore);

    // A power cycle and a new program: nothing of the calibration is left but the unit's file.
    gSettings = EngineSettings{};
    gGrid = ReferenceGrid{};
    auto unitAfter = std::make_shared<vu::VirtualUnit>();
    ASSERT_EQ(unitAfter->setStorageFile(storageFile), vu::UnitStorage::LoadResult::Loaded);
    bus.plug(unitAfter);
    Block read{};
    int decoded = -1;
    ASSERT_EQ(onTrackingThread([&] {
                int checksumOk = DownCAL(read.data());
                decoded = DecCAL(read.data(), 'B');
                return checksumOk;
              }),
              1);
    bus.unplug(unitAfter);
    ASSERT_EQ(decoded, 1);
    EXPECT_EQ(gSettings.refNx, c.nx);
    EXPECT_EQ(gSettings.refNy, c.ny);
    EXPECT_EQ(gSettings.sideSpace, kSideSpace);
    for (int k = 0; k < n; ++k) {
      // The block keeps whole 1/65 units, dropping the rest: never above the reading.
      EXPECT_GE(samples[k].u - gSettings.Ul[k], 0.0) << "target " << k;
      EXPECT_LT(samples[k].u - gSettings.Ul[k], 1 / 65.0) << "target " << k;
      EXPECT_GE(samples[k].v - gSettings.Vl[k], 0.0) << "target " << k;
      EXPECT_LT(samples[k].v - gSettings.Vl[k], 1 / 65.0) << "target " << k;
    }

    // The geometry that start-up gives this unit type: its V range (to 700) holds every reading
    // of this camera, which sees the screen between V 148 and 647.
    const TableGeometry geometry = unitTableGeometry(unitAfter->type(), unitAfter->version());
    gSettings.TableM = geometry.TableM;
    gSettings.TableN = geometry.TableN;
    gSettings.STEP_U = geometry.STEP_U;
    gSettings.STEP_V = geometry.STEP_V;
    gGrid.scrX = kScreenW;
    gGrid.scrY = kScreenH;
    CalcRefXY();
    ASSERT_TRUE(Calc_TB());

    // A 20 × 12 spread from 2% to 98% of each side; the outermost targets lie 3% to 7% in.
    std::vector<double> errors;
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 12; ++j) {
        const double x = kScreenW * (0.02 + 0.96 * i / 19), y = kScreenH * (0.02 + 0.96 * j / 11);
        const auto reading = vu::quantize(camera->toCamera(x, y));
        // Outside the filled tables a reading is pulled toward the origin: a wrong geometry,
        // not a fault of the tables.
        ASSERT_LT(reading.u, (gSettings.TableM - 1) * gSettings.STEP_U) << x << ", " << y;
        ASSERT_LT(reading.v, (gSettings.TableN - 1) * gSettings.STEP_V) << x << ", " << y;
        SPOT.x = reading.u;
        SPOT.y = reading.v;
        TransB();
        errors.push_back(std::hypot(SPOT.x - x, SPOT.y - y));
      }
    const PointerErrors e = summarize(errors);
    RecordProperty("pointer_error_px_" + tag, std::to_string(e.mean) + " mean, " +
                                                  std::to_string(e.p95) + " p95, " +
                                                  std::to_string(e.max) + " max");
    EXPECT_LT(e.mean, c.meanBound);
    EXPECT_LT(e.max, c.maxBound);
    measured.push_back(e);
  }

  // More targets must buy accuracy where the fit, not the rounding, decides: mean and p95 at
  // least four times better (measured about eight and seven times); the worst points of dense
  // grids are set by the rounding and are no measure of the fit.
  const PointerErrors& sparse = measured.front();  // 3 x 3
  const PointerErrors& dense = measured.back();    // 7 x 7
  EXPECT_LT(dense.mean, sparse.mean / 4);
  EXPECT_LT(dense.p95, sparse.p95 / 4);
}

}  // namespace
}  // namespace penwise::test
