// The virtual unit's camera: where a light spot on the screen appears in camera coordinates.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Coordinate conventions
//
// Screen: pixels of a screen of W x H pixels as doubles, x to the right, y downward, origin at
// the top-left corner of the top-left pixel; the screen covers 0 <= x <= W, 0 <= y <= H. Points
// off the screen (its surroundings on the projection surface) are valid too.
//
// Camera: the unit's reading (U, V). U is the column, 0 <= U < 1000, V the row, 0 <= V < 800;
// the camera's pixels are square, so one camera unit is the same length along U and V. The unit
// reports U in steps of 1/32 and V in steps of 1/16 (see quantize). V grows in the direction of
// screen y and U in the direction of screen x, apart from what keystone and rotation do.
//
// The model, from the screen to the camera:
//  1. plane: the screen is a flat plane; (x, y) becomes (X, Y) = ((x - W/2) / s, (y - H/2) / s)
//     with s half the longer side, so the longer side spans -1..1 and the proportions are kept;
//  2. pose: the plane is turned about its centre by yaw (about its vertical centre line; positive
//     brings the right edge nearer the camera), then pitch (about the horizontal axis through its
//     centre; positive brings the top edge nearer), then roll (about the optical axis; positive
//     turns the image clockwise as seen on the screen), and set `distance` half-sides in front
//     of the camera, whose optical axis goes through the screen's centre;
//  3. ideal image: the pinhole projection, scaled so that an untilted plane keeps its (X, Y):
//     (xi, yi) = distance * (Xc, Yc) / Zc. Steps 1-3 together are a homography;
//  4. lens: Brown-Conrady distortion about the image centre with r^2 = xi^2 + yi^2:
//     xd = xi (1 + k1 r^2 + k2 r^4) + 2 p1 xi yi + p2 (r^2 + 2 xi^2)
//     yd = yi (1 + k1 r^2 + k2 r^4) + p1 (r^2 + 2 yi^2) + 2 p2 xi yi
//     (k1 < 0 is barrel distortion: straight edges bow away from the centre);
//  5. camera: (U, V) = (500, 400) + f (xd, yd). The principal point is the camera's centre; f is
//     chosen when the model is made, the largest that keeps the screen plus kSurroundFraction of
//     its size on every side at least kEdgeClearance units inside the camera range. The tightest
//     side comes to within about one unit of that clearance, so the screen fills the camera.
//
// The valid region is the part of the ideal image where the lens polynomial is one-to-one (with
// a safety factor), out to one and a half times the camera's corner distance, and where the ray
// meets the screen's plane in front of the camera. Every reading in the camera range of every
// preset lies in it. toCamera is meant for points in that region (the screen and a wide
// surround); toScreen answers std::nullopt outside it.

namespace penwise::vu {

inline constexpr double kCameraWidth = 1000.0;  // U range, exclusive
inline constexpr double kCameraHeight = 800.0;  // V range, exclusive
inline constexpr double kUStep = 1.0 / 32.0;
inline constexpr double kVStep = 1.0 / 16.0;
// The part of the screen's size beyond each edge that the camera must see: calibration targets
// near the edges and the surroundings that the border tables describe.
inline constexpr double kSurroundFraction = 0.03;
// The least distance, in camera units, between the camera's edges and the image of the screen
// plus its surround, for every model that create() or preset() make.
inline constexpr double kEdgeClearance = 24.0;

struct CameraPoint {
  double u = 0.0;
  double v = 0.0;
};

struct ScreenPoint {
  double x = 0.0;
  double y = 0.0;
};

// Where the camera sits relative to the screen and what its lens does (see the model above).
struct CameraSetup {
  double yawDeg = 0.0;
  double pitchDeg = 0.0;
  double rollDeg = 0.0;
  double distance = 3.0;  // from the screen's centre, in half-sides of the screen; > 0
  double k1 = 0.0;        // radial terms
  double k2 = 0.0;
  double p1 = 0.0;  // tangential terms (a lens slightly off-centre)
  double p2 = 0.0;
};

class CameraModel {
 public:
  // std::nullopt for a screen size that is not positive or a setup whose screen plus surround
  // would not lie in front of the camera and inside the lens's one-to-one region.
  static std::optional<CameraModel> create(const CameraSetup& setup, int screenW, int screenH);
  // A named setup, from "ideal" (an affine map) to "harsh"; std::nullopt for an unknown name.
  static std::optional<CameraModel> preset(std::string_view name, int screenW, int screenH);
  // In order from the mildest to the harshest.
  static std::vector<std::string> presetNames();

  CameraPoint toCamera(double x, double y) const;
  CameraPoint toCamera(ScreenPoint p) const { return toCamera(p.x, p.y); }
  // The inverse of toCamera: std::nullopt when (u, v) lies outside the valid region or the lens
  // inversion does not converge.
  std::optional<ScreenPoint> toScreen(double u, double v) const;
  std::optional<ScreenPoint> toScreen(CameraPoint c) const { return toScreen(c.u, c.v); }

  const CameraSetup& setup() const { return setup_; }
  int screenWidth() const { return screenW_; }
  int screenHeight() const { return screenH_; }
  // Camera units per unit of the ideal image (f above).
  double scale() const { return focal_; }

 private:
  CameraModel(const CameraSetup& setup, int screenW, int screenH);
  struct Ideal {
    double x;
    double y;
  };
  Ideal screenToIdeal(double x, double y) const;
  Ideal distort(Ideal p) const;
  std::optional<Ideal> undistort(Ideal d) const;
  double radialDistorted(double r) const;
  double depthOf(double planeX, double planeY) const;
  bool fitToCamera();

  CameraSetup setup_;
  int screenW_;
  int screenH_;
  double planeScale_;                   // pixels per plane unit (s above)
  std::array<double, 9> homography_{};  // plane (X, Y, 1) -> ideal image, row-major
  std::array<double, 9> inverseHomography_{};
  std::array<double, 3> depthRow_{};  // camera-frame depth of a plane point (X, Y, 1)
  double focal_ = 1.0;
  double idealLimit_ = 0.0;      // largest ideal radius of the valid region
  double distortedLimit_ = 0.0;  // its radial image, for a quick rejection
};

// The unit's reading resolution: U truncated toward zero to a multiple of 1/32 and V to one of
// 1/16, as a fixed-point centroid drops its low bits. Truncation makes a reading on average half
// a step (1/64 in U, 1/32 in V) smaller than the spot's true position; accuracy measurements
// allow for that.
CameraPoint quantize(double u, double v);
inline CameraPoint quantize(CameraPoint c) {
  return quantize(c.u, c.v);
}
// Whether the unit can report (u, v): 0 <= u < 1000 and 0 <= v < 800.
bool inCameraRange(double u, double v);
inline bool inCameraRange(CameraPoint c) {
  return inCameraRange(c.u, c.v);
}

}  // namespace penwise::vu
