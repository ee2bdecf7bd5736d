/*
 * Maps between world points and pixels, both ways, through a lens with radial and tangential
 * distortion. The lens constructor first finds the radius up to which the radial polynomial keeps
 * growing, then tabulates its inverse there; undistortion takes its first guess from that table.
 * Projection applies pose, distortion and the camera matrix in that order, and back projection
 * undoes them in reverse, using the inverse of R and the centre worked out once in the camera's
 * constructor.
 */
#include "geometry/lens_model.h"

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

// Radii past this are far outside any real lens's field; a polynomial that
// never turns back is treated as one-to-one up to here.
constexpr double kRadiusCap = 4.0;
// Stay a little inside the turning point: near it the inverse is ill
// conditioned and the tangential terms move the exact fold slightly.
constexpr double kFoldMargin = 0.99;

} // namespace

LensModel::LensModel(const std::array<double, 5>& d)
    : k1_(d[0]), k2_(d[1]), p1_(d[2]), p2_(d[3]), k3_(d[4])
{
    // Derivative of radial(r); where it reaches 0 the distorted radius stops growing and the
    // inverse is no longer unique.
    auto slope = [this](double r) {
        const double r2 = r * r;
        return 1.0 + 3.0 * k1_ * r2 + 5.0 * k2_ * r2 * r2 + 7.0 * k3_ * r2 * r2 * r2;
    };
    double turn = kRadiusCap;
    const double stepSize = 1e-3;
    for (double r = stepSize; r <= kRadiusCap; r += stepSize) {
        if (slope(r) <= 0.0) {
            // lo keeps a positive slope and hi does not, so the bisection ends just before the
            // fold. With k1 = -0.1 and the rest 0 it finds r = 1.826, and the margin makes the
            // limit 1.807.
            double lo = r - stepSize, hi = r;
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi);
                (slope(mid) > 0.0 ? lo : hi) = mid;
            }
            turn = lo;
            break;
        }
    }
    maxRadius_ = turn < kRadiusCap ? turn * kFoldMargin : kRadiusCap;
    maxRadiusSquared_ = maxRadius_ * maxRadius_;
    maxDistortedRadius_ = radial(maxRadius_);
    // Entries are evenly spaced in distorted radius, 1024 steps from 0 to the largest, so a lookup
    // needs no search.
    inverseTable_.resize(1025);
    for (size_t i = 0; i < inverseTable_.size(); ++i) {
        const double target = maxDistortedRadius_ * static_cast<double>(i) / static_cast<double>(inverseTable_.size() - 1);
        double lo = 0.0, hi = maxRadius_;
        for (int k = 0; k < 60; ++k) {
            const double mid = 0.5 * (lo + hi);
            (radial(mid) > target ? hi : lo) = mid;
        }
        inverseTable_[i] = 0.5 * (lo + hi);
    }
}

double LensModel::radial(double r) const
{
    const double r2 = r * r;
    return r * (1.0 + r2 * (k1_ + r2 * (k2_ + r2 * k3_)));
}

Point2 LensModel::tangential(Point2 p) const
{
    const double r2 = p.x * p.x + p.y * p.y;
    return {2.0 * p1_ * p.x * p.y + p2_ * (r2 + 2.0 * p.x * p.x), p1_ * (r2 + 2.0 * p.y * p.y) + 2.0 * p2_ * p.x * p.y};
}

Point2 LensModel::distort(Point2 u) const
{
    const double r2 = u.x * u.x + u.y * u.y;
    const double factor = 1.0 + r2 * (k1_ + r2 * (k2_ + r2 * k3_));
    const Point2 t = tangential(u);
    return {u.x * factor + t.x, u.y * factor + t.y};
}

// target must lie within 0 .. maxDistortedRadius_, else the bracket holds no root.
double LensModel::inverseRadial(double target, double guess) const
{
    // Newton on the monotonic branch, kept inside a shrinking bracket.
    double lo = 0.0, hi = maxRadius_;
    double r = std::min(std::max(guess, lo), hi);
    for (int i = 0; i < 30; ++i) {
        const double f = radial(r) - target;
        if (std::fabs(f) < 1e-13)
            break;
        (f > 0.0 ? hi : lo) = r;
        const double r2 = r * r;
        const double slope = 1.0 + 3.0 * k1_ * r2 + 5.0 * k2_ * r2 * r2 + 7.0 * k3_ * r2 * r2 * r2;
        double next = slope > 0.0 ? r - f / slope : 0.5 * (lo + hi);
        // A Newton step that leaves the bracket, as can happen where the slope is small near the
        // fold, is replaced by the bracket's midpoint.
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        r = next;
    }
    return r;
}

// Fixed-point iteration: the tangential part depends on the unknown undistorted point, so it is
// recomputed from each new estimate until that settles. On false, result is left unchanged.
bool LensModel::undistort(Point2 d, Point2& result) const
{
    Point2 u = d;
    double r = -1.0;
    for (int outer = 0; outer < 20; ++outer) {
        // Remove the tangential part as seen from the current estimate, then
        // invert the radial part on its monotonic branch.
        const Point2 t = tangential(u);
        const Point2 q{d.x - t.x, d.y - t.y};
        const double target = std::sqrt(q.x * q.x + q.y * q.y);
        if (!(target < maxDistortedRadius_))
            return false;
        if (r < 0.0) {
            // First guess from the table of the inverse.
            const double pos = target / maxDistortedRadius_ * static_cast<double>(inverseTable_.size() - 1);
            // The cap keeps i + 1 a valid entry. A target of half the maximum gives pos = 512 and
            // takes entry 512 itself.
            const size_t i = std::min(static_cast<size_t>(pos), inverseTable_.size() - 2);
            const double w = pos - static_cast<double>(i);
            r = inverseTable_[i] * (1.0 - w) + inverseTable_[i + 1] * w;
        }
        r = inverseRadial(target, r);
        // At the centre target is 0 and the ratio would be 0 / 0.
        const double scale = target > 0.0 ? r / target : 1.0;
        const Point2 next{q.x * scale, q.y * scale};
        const double change = std::fabs(next.x - u.x) + std::fabs(next.y - u.y);
        u = next;
        if (change < 1e-12)
            break;
    }
    if (!inRange(u))
        return false;
    result = u;
    return true;
}

Camera::Camera(const std::array<double, 5>& D, const std::array<double, 9>& K_, const std::array<double, 9>& R_,
               const std::array<double, 3>& T_)
    : K(K_), R(R_), T(T_), lens(D)
{
    // Inverse by cofactors, not the transpose, so R need not be exactly orthonormal.
    const auto& m = R;
    const double c0 = m[4] * m[8] - m[5] * m[7];
    const double c1 = m[5] * m[6] - m[3] * m[8];
    const double c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    const double f = det != 0.0 ? 1.0 / det : 0.0;
    inverseR_ = {c0 * f, (m[2] * m[7] - m[1] * m[8]) * f, (m[1] * m[5] - m[2] * m[4]) * f,
                 c1 * f, (m[0] * m[8] - m[2] * m[6]) * f, (m[2] * m[3] - m[0] * m[5]) * f,
                 c2 * f, (m[1] * m[6] - m[0] * m[7]) * f, (m[0] * m[4] - m[1] * m[3]) * f};
    for (int i = 0; i < 3; ++i)
        centre_[i] = -(inverseR_[3 * i] * T[0] + inverseR_[3 * i + 1] * T[1] + inverseR_[3 * i + 2] * T[2]);
}

bool Camera::project(const std::array<double, 3>& X, Point2& pixel) const
{
    const double xc = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + T[0];
    const double yc = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + T[1];
    const double zc = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + T[2];
    if (!(zc > 0.0))
        return false;
    const Point2 u{xc / zc, yc / zc};
    // Past the fold the polynomial could bring far-off directions back into the image, so they are
    // refused before distorting.
    if (!lens.inRange(u))
        return false;
    const Point2 d = lens.distort(u);
    pixel.x = K[0] * d.x + K[1] * d.y + K[2];
    pixel.y = K[4] * d.y + K[5];
    return true;
}

// On success direction has camera depth 1 rather than unit length, so a ray parameter s is also
// the depth. On false neither output is written.
bool Camera::backProject(Point2 pixel, std::array<double, 3>& origin, std::array<double, 3>& direction) const
{
    // y comes first because the skew K[1] makes x depend on it.
    const double yn = (pixel.y - K[5]) / K[4];
    const double xn = (pixel.x - K[2] - K[1] * yn) / K[0];
    Point2 u;
    if (!lens.undistort({xn, yn}, u))
        return false;
    // Camera frame ray (u.x, u.y, 1); the world ray is R^-1 of it, from the
    // camera centre -R^-1 T.
    for (int i = 0; i < 3; ++i)
        direction[i] = inverseR_[3 * i] * u.x + inverseR_[3 * i + 1] * u.y + inverseR_[3 * i + 2];
    origin = centre_;
    return true;
}

} // namespace morvex
