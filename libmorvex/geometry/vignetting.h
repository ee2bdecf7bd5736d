// Where a pixel lies for lens vignetting: its squared distance from the
// image centre, 1 at the corners. The simulated sensors darken with it and
// the blender's photometric model is written in it, so both must agree.
#pragma once

namespace morvex {

class ImageRadius {
public:
    ImageRadius(int width, int height)
        : cx_(0.5 * (width - 1)), cy_(0.5 * (height - 1)),
          inverseCorner_(cx_ * cx_ + cy_ * cy_ > 0 ? 1.0 / (cx_ * cx_ + cy_ * cy_) : 0.0)
    {
    }

    // r^2 of pixel (x, y), pixel centres at whole numbers.
    double squared(double x, double y) const
    {
        const double dx = x - cx_, dy = y - cy_;
        return (dx * dx + dy * dy) * inverseCorner_;
    }

private:
    double cx_, cy_, inverseCorner_;
};

} // namespace morvex
