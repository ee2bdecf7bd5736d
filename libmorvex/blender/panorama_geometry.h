// The cylindrical panorama's pixel grid: column x covers the azimuth
// theta = leftTheta + (x + 0.5) * pitch and row r the height
// v = topV + (r + 0.5) * pitch, with pitch = 2 pi / width, so pixels are
// square in (theta, v) and the width spans the full circle.
#pragma once

namespace morvex {

struct PanoramaGeometry {
    int width = 0;
    int height = 0;
    double leftTheta = 0.0; // azimuth of the left border of column 0
    double topV = 0.0;      // height of the top border of row 0

    double pitch() const;
    double thetaOfColumn(double x) const { return leftTheta + (x + 0.5) * pitch(); }
    double vOfRow(double r) const { return topV + (r + 0.5) * pitch(); }
    // Continuous column of an azimuth, wrapped into [0, width).
    double columnOfTheta(double theta) const;
    double rowOfV(double v) const { return (v - topV) / pitch() - 0.5; }
};

// The azimuth of column 0's left border for a rotation in degrees: at
// rotation 0 the panorama is centred on theta = 0, so its left edge is -pi.
double leftThetaForRotation(int rotationDegrees);

} // namespace morvex
