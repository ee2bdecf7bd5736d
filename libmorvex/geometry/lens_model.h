// The sensors' camera model: x = K distort(R X + T), with the distortion
// D = (k1, k2, p1, p2, k3) of the usual five-coefficient model.
//
// Real calibrations are fitted over the image only, so the radial polynomial
// may stop growing just outside it (the default rig's sensors 2 and 4 turn
// back at a normalised radius of about 1.2). Past that radius the model folds
// far-away directions back into the image, so both directions here refuse
// points beyond it instead of inverting or projecting them.
#pragma once

#include <array>
#include <vector>

namespace morvex {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

class LensModel {
public:
    explicit LensModel(const std::array<double, 5>& distortion);

    // Undistorted normalised coordinates to distorted ones.
    Point2 distort(Point2 undistorted) const;

    // Distorted normalised coordinates back to undistorted ones, on the
    // monotonic branch of the polynomial only. False when the point lies
    // beyond what the model can describe.
    bool undistort(Point2 distorted, Point2& undistorted) const;

    // True when an undistorted point lies where the model is one-to-one.
    bool inRange(Point2 undistorted) const
    {
        return undistorted.x * undistorted.x + undistorted.y * undistorted.y <= maxRadiusSquared_;
    }

    // Largest undistorted radius at which the model is still one-to-one
    // (with a small margin), and its distorted radius.
    double maxRadius() const { return maxRadius_; }
    double maxDistortedRadius() const { return maxDistortedRadius_; }

private:
    double radial(double r) const; // r (1 + k1 r^2 + k2 r^4 + k3 r^6)
    double inverseRadial(double target, double guess) const;
    Point2 tangential(Point2 p) const;

    double k1_, k2_, p1_, p2_, k3_;
    double maxRadius_;
    double maxRadiusSquared_;
    double maxDistortedRadius_;
    std::vector<double> inverseTable_; // undistorted radius at evenly spaced distorted radii
};

// A sensor's full projection: world point to pixel and pixel to viewing ray.
struct Camera {
    std::array<double, 9> K{};  // row by row
    std::array<double, 9> R{};  // world to camera, row by row
    std::array<double, 3> T{};  // world to camera
    LensModel lens;

    Camera(const std::array<double, 5>& D, const std::array<double, 9>& K_, const std::array<double, 9>& R_,
           const std::array<double, 3>& T_);

    // World point to pixel; false behind the camera or outside the lens's
    // one-to-one range.
    bool project(const std::array<double, 3>& world, Point2& pixel) const;

    // Pixel to the world ray (origin = camera centre, direction not
    // normalised); false where the lens model cannot be inverted.
    bool backProject(Point2 pixel, std::array<double, 3>& origin, std::array<double, 3>& direction) const;

private:
    // Calibrated rotations are stored to six digits and so are not exactly
    // orthonormal: the way back uses the true inverse, not the transpose,
    // so that back-projection and projection agree to rounding.
    std::array<double, 9> inverseR_{};
    std::array<double, 3> centre_{};
};

} // namespace morvex
