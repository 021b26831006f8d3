// The virtual unit's camera model: inverse, shape of each preset, fit into the camera range,
// reading resolution.
#include "platform/virtual_unit/camera_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace penwise::vu {
namespace {

const std::vector<std::string> kPresets = {"ideal", "mild", "keystone", "barrel", "harsh"};

struct ScreenSize {
  int w;
  int h;
};
constexpr ScreenSize kSizes[] = {{1024, 768}, {1280, 800}, {1920, 1080}};

CameraModel presetOrFail(const std::string& name, ScreenSize size) {
  auto model = CameraModel::preset(name, size.w, size.h);
  EXPECT_TRUE(model.has_value()) << name;
  return model ? *model : *CameraModel::preset("ideal", size.w, size.h);
}

std::string label(const std::string& name, ScreenSize size) {
  return name + " " + std::to_string(size.w) + "x" + std::to_string(size.h);
}

// Points of the screen plus its surround: the region the camera must see.
std::vector<ScreenPoint> surroundGrid(ScreenSize size, int steps) {
  std::vector<ScreenPoint> points;
  const double x0 = -kSurroundFraction * size.w, x1 = (1.0 + kSurroundFraction) * size.w;
  const double y0 = -kSurroundFraction * size.h, y1 = (1.0 + kSurroundFraction) * size.h;
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; j <= steps; ++j)
      points.push_back({x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * j / steps});
  return points;
}

std::vector<ScreenPoint> surroundBoundary(ScreenSize size, int perEdge) {
  std::vector<ScreenPoint> points;
  const double x0 = -kSurroundFraction * size.w, x1 = (1.0 + kSurroundFraction) * size.w;
  const double y0 = -kSurroundFraction * size.h, y1 = (1.0 + kSurroundFraction) * size.h;
  for (int i = 0; i <= perEdge; ++i) {
    const double x = x0 + (x1 - x0) * i / perEdge, y = y0 + (y1 - y0) * i / perEdge;
    points.insert(points.end(), {{x, y0}, {x, y1}, {x0, y}, {x1, y}});
  }
  return points;
}

double distance(CameraPoint a, CameraPoint b) {
  return std::hypot(a.u - b.u, a.v - b.v);
}

// How far the image of the screen segment's midpoint lies from the midpoint of the images of
// its ends: zero for every segment exactly when the map is affine.
double midpointDeviation(const CameraModel& m, ScreenPoint a, ScreenPoint b) {
  const CameraPoint ca = m.toCamera(a), cb = m.toCamera(b);
  const CameraPoint mid = m.toCamera((a.x + b.x) / 2, (a.y + b.y) / 2);
  return distance(mid, {(ca.u + cb.u) / 2, (ca.v + cb.v) / 2});
}

// Signed distance of the image of the segment's midpoint from the chord between the images of
// its ends, positive on the side away from the camera's centre.
double outwardBow(const CameraModel& m, ScreenPoint a, ScreenPoint b) {
  const CameraPoint ca = m.toCamera(a), cb = m.toCamera(b);
  const CameraPoint mid = m.toCamera((a.x + b.x) / 2, (a.y + b.y) / 2);
  const double len = distance(ca, cb);
  const double nu = (cb.v - ca.v) / len, nv = -(cb.u - ca.u) / len;
  const double side = (mid.u - ca.u) * nu + (mid.v - ca.v) * nv;
  const double centreSide = (kCameraWidth / 2 - ca.u) * nu + (kCameraHeight / 2 - ca.v) * nv;
  return centreSide > 0 ? -side : side;
}

// The largest distance of the images of points along a screen segment from the chord between
// the images of its ends.
double straightnessError(const CameraModel& m, ScreenPoint a, ScreenPoint b) {
  const CameraPoint ca = m.toCamera(a), cb = m.toCamera(b);
  const double len = distance(ca, cb);
  double worst = 0;
  for (int i = 1; i < 16; ++i) {
    const double t = i / 16.0;
    const CameraPoint c = m.toCamera(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
    worst = std::max(worst,
                     std::abs((c.u - ca.u) * (cb.v - ca.v) - (c.v - ca.v) * (cb.u - ca.u)) / len);
  }
  return worst;
}

TEST(CameraModelPresets, ListedFromMildestToHarshest) {
  EXPECT_EQ(CameraModel::presetNames(), kPresets);
}

TEST(CameraModelPresets, UnknownNameOrEmptyScreenGivesNothing) {
  struct Case {
    const char* what;
    const char* name;
    int w, h;
  } cases[] = {
      {"unknown name", "fisheye", 1024, 768},
      {"names are case-sensitive", "Ideal", 1024, 768},
      {"empty name", "", 1024, 768},
      {"zero width", "ideal", 0, 768},
      {"negative height", "harsh", 1024, -768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CameraModel::preset(c.name, c.w, c.h).has_value());
  }
}

TEST(CameraModelCreate, RefusesSetupsThatCannotSeeTheScreen) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    CameraSetup setup;
    ScreenSize size;
    bool usable;
  } cases[] = {
      {"camera on the screen's plane", {.distance = 0.0}, {1024, 768}, false},
      {"camera behind the screen", {.distance = -2.0}, {1024, 768}, false},
      {"undefined lens", {.k1 = nan}, {1024, 768}, false},
      // The top edge at 0.75 half-sides, turned 80 degrees, passes the camera at 0.5.
      {"top edge behind the camera", {.pitchDeg = 80.0, .distance = 0.5}, {1024, 768}, false},
      // With k1 = -0.2 alone the lens folds over at radius sqrt(1 / 0.6) = 1.29; the corners of
      // a 4:3 screen plus its surround lie at 1.03 * 1.25 = 1.29, of a 16:9 one at 1.18.
      {"lens folds inside the 4:3 surround", {.k1 = -0.2}, {1024, 768}, false},
      {"same lens, 16:9 surround inside the fold", {.k1 = -0.2}, {1920, 1080}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CameraModel::create(c.setup, c.size.w, c.size.h).has_value(), c.usable);
  }
}

TEST(CameraModelInverse, RoundTripsOverScreenAndSurround) {
  for (const auto& name : kPresets) {
    for (const auto size : kSizes) {
      SCOPED_TRACE(label(name, size));
      const CameraModel m = presetOrFail(name, size);
      double worst = 0;
      ScreenPoint worstAt{};
      for (const auto p : surroundGrid(size, 48)) {
        const auto back = m.toScreen(m.toCamera(p));
        ASSERT_TRUE(back.has_value()) << p.x << ", " << p.y;
        const double error = std::hypot(back->x - p.x, back->y - p.y);
        if (error > worst) {
          worst = error;
          worstAt = p;
        }
      }
      EXPECT_LT(worst, 1e-6) << "at " << worstAt.x << ", " << worstAt.y;
    }
  }
}

// The driver may see any reading the unit can make; tests that map it back need an answer.
TEST(CameraModelInverse, EveryReadingInCameraRangeHasAScreenPoint) {
  for (const auto& name : kPresets) {
    SCOPED_TRACE(name);
    const CameraModel m = presetOrFail(name, {1280, 800});
    for (double u : {0.0, 1.0, 250.0, 500.0, 750.0, 999.0, kCameraWidth - kUStep}) {
      for (double v : {0.0, 1.0, 200.0, 400.0, 600.0, 799.0, kCameraHeight - kVStep}) {
        const auto screen = m.toScreen(u, v);
        ASSERT_TRUE(screen.has_value()) << u << ", " << v;
        EXPECT_LT(distance(m.toCamera(*screen), {u, v}), 1e-6) << u << ", " << v;
      }
    }
  }
}

TEST(CameraModelInverse, FarFromTheCameraOrUndefinedGivesNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CameraPoint cases[] = {{500, -1e6}, {1e6, 400}, {-1e5, 1e5}, {nan, 400}, {500, inf}};
  for (const auto& name : kPresets) {
    const CameraModel m = presetOrFail(name, {1024, 768});
    for (const auto c : cases) {
      SCOPED_TRACE(name + " at " + std::to_string(c.u) + ", " + std::to_string(c.v));
      EXPECT_FALSE(m.toScreen(c).has_value());
    }
  }
}

// Beyond the horizon of the tilted plane, image points belong to rays that meet the plane
// behind the camera. Without a lens the horizon lies at distance * cot(pitch) in the ideal image.
TEST(CameraModelInverse, BeyondTheHorizonGivesNothing) {
  const CameraSetup setup{.pitchDeg = 60.0, .distance = 3.0};
  const auto m = CameraModel::create(setup, 1024, 768);
  ASSERT_TRUE(m.has_value());
  const double horizon = setup.distance / std::tan(setup.pitchDeg * std::numbers::pi / 180.0);
  const double v = kCameraHeight / 2;
  const auto near = m->toScreen(kCameraWidth / 2, v + 0.9 * horizon * m->scale());
  ASSERT_TRUE(near.has_value());
  EXPECT_GT(near->y, 768.0 * 3) << "just short of the horizon lies far beyond the bottom edge";
  EXPECT_FALSE(m->toScreen(kCameraWidth / 2, v + 1.1 * horizon * m->scale()).has_value());
}

// Past the radius where the lens folds over, a reading has two preimages or none.
TEST(CameraModelInverse, BeyondTheLensFoldGivesNothing) {
  const auto m = CameraModel::create({.k1 = -0.2}, 1920, 1080);
  ASSERT_TRUE(m.has_value());
  // r (1 - 0.2 r^2) peaks where its slope 1 - 0.6 r^2 is zero: no reading lies beyond that peak.
  const double foldRadius = std::sqrt(1 / 0.6);
  const double foldImage = foldRadius * (1 - 0.2 * foldRadius * foldRadius);
  for (const auto corner : {CameraPoint{0, 0}, CameraPoint{kCameraWidth - kUStep, 0},
                            CameraPoint{0, kCameraHeight - kVStep}}) {
    SCOPED_TRACE(std::to_string(corner.u) + ", " + std::to_string(corner.v));
    const double radius =
        std::hypot(corner.u - kCameraWidth / 2, corner.v - kCameraHeight / 2) / m->scale();
    ASSERT_GT(radius, foldImage) << "the camera's corner must lie beyond the fold";
    EXPECT_FALSE(m->toScreen(corner).has_value());
  }
  const auto screenCorner = m->toScreen(m->toCamera(0, 0));
  ASSERT_TRUE(screenCorner.has_value());
  EXPECT_LT(std::hypot(screenCorner->x, screenCorner->y), 1e-6);
}

TEST(CameraModelFit, ScreenAndSurroundInsideCameraWithClearance) {
  for (const auto& name : kPresets) {
    for (const auto size : kSizes) {
      SCOPED_TRACE(label(name, size));
      const CameraModel m = presetOrFail(name, size);
      std::vector<ScreenPoint> points = surroundBoundary(size, 2000);
      const auto inner = surroundGrid(size, 32);
      points.insert(points.end(), inner.begin(), inner.end());
      double nearest = kCameraWidth;
      for (const auto p : points) {
        const CameraPoint c = m.toCamera(p);
        nearest = std::min({nearest, c.u, c.v, kCameraWidth - c.u, kCameraHeight - c.v});
      }
      EXPECT_GE(nearest, kEdgeClearance);
      // A screen that filled only part of the camera would waste the unit's resolution.
      EXPECT_LE(nearest, kEdgeClearance + 1.0);
    }
  }
}

TEST(CameraModelShape, IdealIsAffine) {
  const ScreenSize size{1280, 800};
  const CameraModel m = presetOrFail("ideal", size);
  const ScreenPoint points[] = {{0, 0},     {1280, 0},   {1280, 800}, {0, 800},  {640, 400},
                                {-38, 100}, {1318, 824}, {77, 701},   {1000, 17}};
  for (const auto a : points) {
    for (const auto b : points) {
      SCOPED_TRACE(std::to_string(a.x) + "," + std::to_string(a.y) + " - " + std::to_string(b.x) +
                   "," + std::to_string(b.y));
      EXPECT_LT(midpointDeviation(m, a, b), 1e-9);
      if (a.x != b.x || a.y != b.y) {
        EXPECT_LT(straightnessError(m, a, b), 1e-9);
      }
    }
  }
  // The optical axis goes through the screen's centre, and the camera is not mirrored.
  EXPECT_LT(distance(m.toCamera(640, 400), {kCameraWidth / 2, kCameraHeight / 2}), 1e-9);
  EXPECT_GT(m.toCamera(700, 400).u, kCameraWidth / 2);
  EXPECT_GT(m.toCamera(640, 500).v, kCameraHeight / 2);
}

// A projective map does not keep midpoints: that is what a calibration with a single affine map
// would get wrong. (That it keeps lines straight shows in the edges' bow below.)
TEST(CameraModelShape, KeystoneMovesMidpoints) {
  for (const auto size : kSizes) {
    SCOPED_TRACE(label("keystone", size));
    const CameraModel m = presetOrFail("keystone", size);
    const double w = size.w, h = size.h;
    const double deviation = std::max({midpointDeviation(m, {0, 0}, {w, h}),
                                       midpointDeviation(m, {w / 2, 0}, {w / 2, h}),
                                       midpointDeviation(m, {0, h / 2}, {w, h / 2})});
    // A 25-degree tilt at 2.2 half-sides puts the near and the far edge about 15% nearer and
    // farther than the centre: tens of camera units. Ten is far above rounding and below that.
    EXPECT_GT(deviation, 10.0);
  }
}

TEST(CameraModelShape, EdgesBowOnlyWithLensDistortion) {
  struct Case {
    const char* preset;
    double minOutwardShare;  // least bow of any edge, as a share of the edge's image
    double maxAbsShare;
  } cases[] = {
      {"ideal", -1e-12, 1e-12},
      {"keystone", -0.005, 0.005},
      // Barrel distortion pushes the edges' midpoints out relative to the corners, which lie
      // farther from the centre and are pulled in more.
      {"barrel", 0.02, 1.0},
  };
  for (const auto& c : cases) {
    for (const auto size : kSizes) {
      SCOPED_TRACE(label(c.preset, size));
      const CameraModel m = presetOrFail(c.preset, size);
      const double w = size.w, h = size.h;
      const ScreenPoint corners[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("edge " + std::to_string(i));
        const ScreenPoint a = corners[i], b = corners[(i + 1) % 4];
        const double share = outwardBow(m, a, b) / distance(m.toCamera(a), m.toCamera(b));
        EXPECT_GE(share, c.minOutwardShare);
        EXPECT_LE(std::abs(share), c.maxAbsShare);
      }
    }
  }
}

double edgeLength(const CameraModel& m, ScreenPoint a, ScreenPoint b) {
  return distance(m.toCamera(a), m.toCamera(b));
}

TEST(CameraModelShape, PoseFollowsTheDocumentedSigns) {
  const double w = 1024, h = 768;
  const ScreenPoint tl{0, 0}, tr{w, 0}, br{w, h}, bl{0, h};
  {
    SCOPED_TRACE("positive pitch brings the top edge nearer: wider than the bottom");
    const auto m = CameraModel::create({.pitchDeg = 20.0}, 1024, 768);
    ASSERT_TRUE(m.has_value());
    EXPECT_GT(edgeLength(*m, tl, tr), 1.05 * edgeLength(*m, bl, br));
  }
  {
    SCOPED_TRACE("positive yaw brings the right edge nearer: taller than the left");
    const auto m = CameraModel::create({.yawDeg = 20.0}, 1024, 768);
    ASSERT_TRUE(m.has_value());
    EXPECT_GT(edgeLength(*m, tr, br), 1.05 * edgeLength(*m, tl, bl));
  }
  {
    SCOPED_TRACE("positive roll turns the image clockwise with V downward");
    const auto m = CameraModel::create({.rollDeg = 10.0}, 1024, 768);
    ASSERT_TRUE(m.has_value());
    const CameraPoint a = m->toCamera(tl), b = m->toCamera(tr);
    EXPECT_NEAR(std::atan2(b.v - a.v, b.u - a.u) * 180 / std::numbers::pi, 10.0, 1e-9);
  }
}

TEST(Quantize, GivesTheUnitsStepsAndMovesLessThanOneStep) {
  const double values[] = {0.0,     1.0 / 64,     1.0 / 32, 1.0 / 16, 0.999,
                           123.456, 400.0 + 1e-9, 799.99,   999.99,   511.03125};
  for (const double u : values) {
    for (const double v : values) {
      SCOPED_TRACE(std::to_string(u) + ", " + std::to_string(v));
      const CameraPoint q = quantize(u, v);
      const double uCount = q.u * 32, vCount = q.v * 16;
      EXPECT_EQ(uCount, std::floor(uCount));
      EXPECT_EQ(vCount, std::floor(vCount));
      // Truncation: never above the true value, and less than one step below it.
      EXPECT_LE(q.u, u);
      EXPECT_GT(q.u, u - kUStep);
      EXPECT_LE(q.v, v);
      EXPECT_GT(q.v, v - kVStep);
    }
  }
}

TEST(Quantize, LeavesReadingsOnTheGridAlone) {
  for (const CameraPoint c : {CameraPoint{0, 0}, CameraPoint{511.03125, 400.0625},
                              CameraPoint{kCameraWidth - kUStep, kCameraHeight - kVStep}}) {
    SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v));
    const CameraPoint q = quantize(c);
    EXPECT_EQ(q.u, c.u);
    EXPECT_EQ(q.v, c.v);
  }
}

TEST(InCameraRange, HalfOpenOnBothAxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CameraPoint c;
    bool inside;
  } cases[] = {
      {{0, 0}, true},
      {{kCameraWidth - kUStep, kCameraHeight - kVStep}, true},
      {{kCameraWidth, 400}, false},
      {{500, kCameraHeight}, false},
      {{-kUStep, 400}, false},
      {{500, -kVStep}, false},
      {{nan, 400}, false},
      {{500, nan}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c.u) + ", " + std::to_string(c.c.v));
    EXPECT_EQ(inCameraRange(c.c), c.inside);
  }
}

}  // namespace
}  // namespace penwise::vu
