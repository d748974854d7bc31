// The graticule's spacing and labels (DrawGraticule and DrawAttribution are
// declared in geography.h).
#pragma once

#include <string>

namespace tessellor {

// The smallest step of at least `least` degrees among 1-2-5 steps up to a
// degree and 1, 2, 5, 10, 15, 30, 45, 90 above.
double GraticuleStep(double least);
// A line's label: "52°N", "4.5°E", "0°", "180°", with as many decimals as
// `step` needs and no trailing zeros; longitudes are taken into (-180, 180].
std::wstring DegreeLabel(double value, double step, bool latitude);

}  // namespace tessellor
