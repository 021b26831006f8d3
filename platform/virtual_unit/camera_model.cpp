// The virtual unit's camera: a homography for the camera's pose, a Brown-Conrady lens, and the
// unit's reading resolution.
#include "platform/virtual_unit/camera_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace penwise::vu {
namespace {

constexpr double kCentreU = kCameraWidth / 2.0;
constexpr double kCentreV = kCameraHeight / 2.0;
// The fit aims a quarter unit beyond the promised clearance: the boundary's image is checked at
// finitely many points, and a curved edge may reach slightly farther between two of them.
constexpr double kFitClearance = kEdgeClearance + 0.25;
constexpr int kBoundarySamplesPerEdge = 256;
// The lens polynomial is trusted up to this share of the radius where it stops being
// one-to-one: near that radius its inverse is ill-conditioned and no real lens looks like it.
constexpr double kMonotonicShare = 0.95;
// How far beyond the camera's corners the valid region reaches, so that every reading the unit
// can make has an inverse.
constexpr double kFieldReach = 1.5;
constexpr int kNewtonIterations = 50;
// In ideal-image units (about one half-side of the screen): far below a millionth of a pixel.
constexpr double kNewtonTolerance = 1e-13;

struct PresetEntry {
  const char* name;
  CameraSetup setup;
};

// From the mildest to the harshest. Angles in degrees, distance in half-sides of the screen.
constexpr PresetEntry kPresets[] = {
    {"ideal", {}},
    {"mild",
     {.yawDeg = 3, .pitchDeg = 6, .rollDeg = 0.5, .distance = 2.8, .k1 = -0.03, .k2 = 0.004}},
    {"keystone", {.yawDeg = 12, .pitchDeg = 25, .distance = 2.2, .k1 = -0.005}},
    {"barrel", {.pitchDeg = 3, .distance = 3, .k1 = -0.15, .k2 = 0.02}},
    {"harsh",
     {.yawDeg = -12,
      .pitchDeg = 18,
      .rollDeg = 4,
      .distance = 2.4,
      .k1 = -0.14,
      .k2 = 0.02,
      .p1 = 0.004,
      .p2 = -0.003}},
};

double degrees(double deg) {
  return deg * std::numbers::pi / 180.0;
}

// 3x3 row-major product.
std::array<double, 9> multiply(const std::array<double, 9>& a, const std::array<double, 9>& b) {
  std::array<double, 9> m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  return m;
}

std::optional<std::array<double, 9>> invert(const std::array<double, 9>& m) {
  const std::array<double, 9> adj = {
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
  std::array<double, 9> inv{};
  for (int i = 0; i < 9; ++i) inv[i] = adj[i] / det;
  return inv;
}

// The smallest radius where d/dr [r (1 + k1 r^2 + k2 r^4)] = 1 + 3 k1 r^2 + 5 k2 r^4 reaches
// zero; infinity when it never does.
double monotonicRadius(double k1, double k2) {
  const double inf = std::numeric_limits<double>::infinity();
  double smallest = inf;  // in r^2
  auto consider = [&](double s) {
    if (s > 0.0 && s < smallest) smallest = s;
  };
  if (k2 == 0.0) {
    if (k1 < 0.0) consider(-1.0 / (3.0 * k1));
  } else {
    const double disc = 9.0 * k1 * k1 - 20.0 * k2;
    if (disc >= 0.0) {
      const double root = std::sqrt(disc);
      consider((-3.0 * k1 - root) / (10.0 * k2));
      consider((-3.0 * k1 + root) / (10.0 * k2));
    }
  }
  return smallest == inf ? inf : std::sqrt(smallest);
}

}  // namespace

CameraModel::CameraModel(const CameraSetup& setup, int screenW, int screenH)
    : setup_(setup),
      screenW_(screenW),
      screenH_(screenH),
      planeScale_(std::max(screenW, screenH) / 2.0) {
  const double cy = std::cos(degrees(setup.yawDeg)), sy = std::sin(degrees(setup.yawDeg));
  const double cp = std::cos(degrees(setup.pitchDeg)), sp = std::sin(degrees(setup.pitchDeg));
  const double cr = std::cos(degrees(setup.rollDeg)), sr = std::sin(degrees(setup.rollDeg));
  const std::array<double, 9> yaw = {cy, 0.0, sy, 0.0, 1.0, 0.0, -sy, 0.0, cy};
  const std::array<double, 9> pitch = {1.0, 0.0, 0.0, 0.0, cp, -sp, 0.0, sp, cp};
  const std::array<double, 9> roll = {cr, -sr, 0.0, sr, cr, 0.0, 0.0, 0.0, 1.0};
  const std::array<double, 9> rotation = multiply(roll, multiply(pitch, yaw));
  // A plane point (X, Y, 0) lands at rotation * (X, Y, 0) + (0, 0, distance): only the first
  // two columns of the rotation matter, and the distance is the third column.
  const double d = setup.distance;
  depthRow_ = {rotation[6], rotation[7], d};
  homography_ = {d * rotation[0], d * rotation[1], 0.0, d * rotation[3], d * rotation[4], 0.0,
                 rotation[6],     rotation[7],     d};
}

std::optional<CameraModel> CameraModel::create(const CameraSetup& setup, int screenW, int screenH) {
  const bool finite = std::isfinite(setup.yawDeg) && std::isfinite(setup.pitchDeg) &&
                      std::isfinite(setup.rollDeg) && std::isfinite(setup.distance) &&
                      std::isfinite(setup.k1) && std::isfinite(setup.k2) &&
                      std::isfinite(setup.p1) && std::isfinite(setup.p2);
  if (!finite || screenW <= 0 || screenH <= 0 || !(setup.distance > 0.0)) return std::nullopt;
  CameraModel model(setup, screenW, screenH);
  const auto inverse = invert(model.homography_);
  if (!inverse) return std::nullopt;
  model.inverseHomography_ = *inverse;
  if (!model.fitToCamera()) return std::nullopt;
  return model;
}

std::optional<CameraModel> CameraModel::preset(std::string_view name, int screenW, int screenH) {
  for (const auto& entry : kPresets)
    if (name == entry.name) return create(entry.setup, screenW, screenH);
  return std::nullopt;
}

std::vector<std::string> CameraModel::presetNames() {
  std::vector<std::string> names;
  for (const auto& entry : kPresets) names.emplace_back(entry.name);
  return names;
}

double CameraModel::depthOf(double planeX, double planeY) const {
  return depthRow_[0] * planeX + depthRow_[1] * planeY + depthRow_[2];
}

CameraModel::Ideal CameraModel::screenToIdeal(double x, double y) const {
  const double px = (x - screenW_ / 2.0) / planeScale_;
  const double py = (y - screenH_ / 2.0) / planeScale_;
  const auto& h = homography_;
  const double w = h[6] * px + h[7] * py + h[8];
  return {(h[0] * px + h[1] * py + h[2]) / w, (h[3] * px + h[4] * py + h[5]) / w};
}

CameraModel::Ideal CameraModel::distort(Ideal p) const {
  const double r2 = p.x * p.x + p.y * p.y;
  const double radial = 1.0 + setup_.k1 * r2 + setup_.k2 * r2 * r2;
  return {p.x * radial + 2.0 * setup_.p1 * p.x * p.y + setup_.p2 * (r2 + 2.0 * p.x * p.x),
          p.y * radial + setup_.p1 * (r2 + 2.0 * p.y * p.y) + 2.0 * setup_.p2 * p.x * p.y};
}

double CameraModel::radialDistorted(double r) const {
  const double r2 = r * r;
  return r * (1.0 + setup_.k1 * r2 + setup_.k2 * r2 * r2);
}

// Newton's method on distort(p) = target, started at the target itself: the lens moves points
// by a fraction of their radius, so that start lies in the basin of the one root inside the
// valid region.
std::optional<CameraModel::Ideal> CameraModel::undistort(Ideal target) const {
  const double k1 = setup_.k1, k2 = setup_.k2, p1 = setup_.p1, p2 = setup_.p2;
  Ideal p = target;
  for (int i = 0; i < kNewtonIterations; ++i) {
    const Ideal at = distort(p);
    const double ex = at.x - target.x, ey = at.y - target.y;
    const double r2 = p.x * p.x + p.y * p.y;
    const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
    const double radialSlope = 2.0 * (k1 + 2.0 * k2 * r2);  // d radial / dx is radialSlope * x
    const double jxx = radial + p.x * radialSlope * p.x + 2.0 * p1 * p.y + 6.0 * p2 * p.x;
    const double jxy = p.x * radialSlope * p.y + 2.0 * p1 * p.x + 2.0 * p2 * p.y;
    const double jyx = p.y * radialSlope * p.x + 2.0 * p1 * p.x + 2.0 * p2 * p.y;
    const double jyy = radial + p.y * radialSlope * p.y + 6.0 * p1 * p.y + 2.0 * p2 * p.x;
    const double det = jxx * jyy - jxy * jyx;
    // A fold of the lens polynomial: no unique inverse here.
    if (!(det > 1e-9)) return std::nullopt;
    if (std::hypot(ex, ey) < kNewtonTolerance) return p;
    p.x -= (jyy * ex - jxy * ey) / det;
    p.y -= (jxx * ey - jyx * ex) / det;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  return std::nullopt;
}

// Chooses f and the valid region, and checks that the screen plus its surround is usable.
bool CameraModel::fitToCamera() {
  const double left = -kSurroundFraction * screenW_, right = (1.0 + kSurroundFraction) * screenW_;
  const double top = -kSurroundFraction * screenH_, bottom = (1.0 + kSurroundFraction) * screenH_;
  const double limit = kMonotonicShare * monotonicRadius(setup_.k1, setup_.k2);
  // The image of a region's boundary bounds the image of the region, since the model is
  // one-to-one there.
  double reachU = 0.0, reachV = 0.0;
  for (int i = 0; i < kBoundarySamplesPerEdge; ++i) {
    const double t = static_cast<double>(i) / kBoundarySamplesPerEdge;
    const double x = left + t * (right - left), y = top + t * (bottom - top);
    const ScreenPoint boundary[] = {
        {x, top}, {right, y}, {right + left - x, bottom}, {left, top + bottom - y}};
    for (const auto& b : boundary) {
      const double px = (b.x - screenW_ / 2.0) / planeScale_;
      const double py = (b.y - screenH_ / 2.0) / planeScale_;
      if (!(depthOf(px, py) > 0.0)) return false;
      const Ideal ideal = screenToIdeal(b.x, b.y);
      if (!(std::hypot(ideal.x, ideal.y) < limit)) return false;
      const Ideal d = distort(ideal);
      reachU = std::max(reachU, std::abs(d.x));
      reachV = std::max(reachV, std::abs(d.y));
    }
  }
  if (!(reachU > 0.0) || !(reachV > 0.0)) return false;
  focal_ = std::min((kCentreU - kFitClearance) / reachU, (kCentreV - kFitClearance) / reachV);

  // The valid region's radius: where the lens takes the ideal image to kFieldReach times the
  // camera's corner distance, or the trusted share of the one-to-one radius if that is smaller.
  const double wanted = kFieldReach * std::hypot(kCentreU, kCentreV) / focal_;
  if (std::isfinite(limit) && radialDistorted(limit) <= wanted) {
    idealLimit_ = limit;
  } else {
    double high = std::isfinite(limit) ? limit : 1.0;
    while (radialDistorted(high) < wanted) high *= 2.0;  // grows without bound: no fold below
    double low = 0.0;
    for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
      const double mid = (low + high) / 2.0;
      (radialDistorted(mid) < wanted ? low : high) = mid;
    }
    idealLimit_ = high;
  }
  distortedLimit_ = radialDistorted(idealLimit_);
  return true;
}

CameraPoint CameraModel::toCamera(double x, double y) const {
  const Ideal d = distort(screenToIdeal(x, y));
  return {kCentreU + focal_ * d.x, kCentreV + focal_ * d.y};
}

std::optional<ScreenPoint> CameraModel::toScreen(double u, double v) const {
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  const Ideal d = {(u - kCentreU) / focal_, (v - kCentreV) / focal_};
  // The tangential terms can move a point a little beyond the radial limit; a quarter more
  // only spares Newton's method points that are clearly outside.
  if (std::hypot(d.x, d.y) > 1.25 * distortedLimit_) return std::nullopt;
  const auto ideal = undistort(d);
  if (!ideal || std::hypot(ideal->x, ideal->y) > idealLimit_) return std::nullopt;
  const auto& h = inverseHomography_;
  const double w = h[6] * ideal->x + h[7] * ideal->y + h[8];
  const double px = (h[0] * ideal->x + h[1] * ideal->y + h[2]) / w;
  const double py = (h[3] * ideal->x + h[4] * ideal->y + h[5]) / w;
  // The ray through this image point meets the screen's plane behind the camera, or never.
  if (!std::isfinite(px) || !std::isfinite(py) || !(depthOf(px, py) > 0.0)) return std::nullopt;
  return ScreenPoint{px * planeScale_ + screenW_ / 2.0, py * planeScale_ + screenH_ / 2.0};
}

CameraPoint quantize(double u, double v) {
  return {std::trunc(u / kUStep) * kUStep, std::trunc(v / kVStep) * kVStep};
}

bool inCameraRange(double u, double v) {
  return u >= 0.0 && u < kCameraWidth && v >= 0.0 && v < kCameraHeight;
}

}  // namespace penwise::vu
