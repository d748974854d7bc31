/*
 * Tests DrawFeatures by building batches whose geometry sits on chosen pixel corners, drawing onto
 * an image filled with a marker colour, and checking pixels and label candidates. LonAt and LatAt
 * invert the map's own degree scale, At and Ring turn pixel positions into degrees, and Whole
 * makes the coverage the whole map, so each expectation is given in pixels whatever the area's
 * orientation or magnify. Each test builds its own batch and image, and none shares state with
 * another.
 */
#include "vector/draw_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "vector/style.h"

namespace tessellor {
namespace {

// Any pixel still holding this colour is one the drawing left unchanged.
constexpr Pixel kMarker = Rgb(255, 0, 255);  // what the map held before
constexpr Pixel kLand = kVectorLandColour;
constexpr Pixel kWater = kVectorWaterColour;

// A pixel edge's degrees, from the map's own definition.
double LonAt(const Area& a, int w, double x) { return a.lon1 + x * (a.lon2 - a.lon1) / w; }
double LatAt(const Area& a, int h, double y) { return a.lat1 + y * (a.lat2 - a.lat1) / h; }
// Only longitudes at or past 180 move: on the map from 170 to 190 over 300 pixels, pixel edge 150
// is 170 + 150 * 20 / 300 = 180, which becomes -180.
double Wrap(double lon) { return lon >= 180 ? lon - 360 : lon; }

// GeoPoint takes latitude first.
GeoPoint At(const Area& a, int w, int h, double x, double y) {
  return {LatAt(a, h, y), Wrap(LonAt(a, w, x))};
}

// A ring of pixel corners (x0, y0) to (x1, y1), in degrees.
std::vector<GeoPoint> Ring(const Area& a, int w, int h, double x0, double y0, double x1,
                           double y1) {
  // Four corners with no repeat of the first, since rings close on their own.
  return {At(a, w, h, x0, y0), At(a, w, h, x1, y0), At(a, w, h, x1, y1), At(a, w, h, x0, y1)};
}

Feature Tagged(Feature::Kind kind, std::vector<Tag> tags) {
  Feature f;
  f.kind = kind;
  f.tags = std::move(tags);
  return f;
}

// The map's whole box as the coverage (two boxes when it crosses 180°).
std::vector<GeoBox> Whole(const Area& a) {
  // Mirrored corners are put in order first: {10, 170, -10, 190} gives south -10, west 170, north
  // 10, east 190, which is split into 170..180 and -180..-170.
  GeoBox b{std::min(a.lat1, a.lat2), std::min(a.lon1, a.lon2), std::max(a.lat1, a.lat2),
           std::max(a.lon1, a.lon2)};
  if (b.east <= 180) return {b};
  return {{b.south, b.west, b.north, 180}, {b.south, -180, b.north, b.east - 360}};
}

// Within two units per channel: a pixel wholly inside or outside a shape.
bool Near(Pixel a, Pixel b) {
  // Checks the three low bytes, eight bits at a time; two units of slack allow for rounding in the
  // anti-aliasing even where an edge falls on a pixel edge.
  for (int s = 0; s <= 16; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > 2)
      return false;
  return true;
}

std::string Hex(Pixel p) {
  char buf[16];
  // Only the low 24 bits are printed.
  std::snprintf(buf, sizeof buf, "#%06x", p & 0xFFFFFF);
  return buf;
}

// The lake fills pixels 10 to 13 by 20 to 23 exactly and the city sits on the centre of pixel (40,
// 30), so every case, mirrored or magnified, expects the same pixels.
TEST(DrawFeatures, FeaturesLandOnTheirPixelsAtEveryScaleMagnifiedAndMirrored) {
  struct Case {
    const char* name;
    Area area;
    int w, h, magnify;
  } cases[] = {
      {"country", {52.5, 4.5, 51.5, 6}, 300, 200, 0},
      {"town", {52.40, 4.85, 52.35, 4.95}, 320, 240, 0},
      {"streets magnified", {52.372, 4.89, 52.368, 4.897}, 256, 256, 2},
      {"mirrored left to right", {52.5, 6, 51.5, 4.5}, 300, 200, 0},
      {"mirrored top to bottom", {51.5, 4.5, 52.5, 6}, 300, 200, 2},
      {"both mirrored, magnified 4", {51.5, 6, 52.5, 4.5}, 300, 200, 4},
      {"across 180 degrees", {10, 170, -10, 190}, 300, 200, 0},
  };
  for (const Case& c : cases) {
    FeatureBatch batch;
    batch.coverage = Whole(c.area);
    Feature lake = Tagged(Feature::Kind::kArea, {{"natural", "water"}});
    lake.parts.push_back(Ring(c.area, c.w, c.h, 10, 20, 14, 24));
    batch.features.push_back(lake);
    Feature city = Tagged(Feature::Kind::kPoint, {{"place", "city"}, {"name", "Åmsterdam"}});
    city.parts.push_back({At(c.area, c.w, c.h, 40.5, 30.5)});
    batch.features.push_back(city);

    Image image(c.w, c.h, kMarker);
    std::vector<LabelCandidate> labels;
    DrawFeatures(batch, c.area, c.magnify, &image, &labels);
    for (int y = 19; y <= 24; ++y)
      for (int x = 9; x <= 14; ++x) {
        // The ring's far corner is pixel edge 14, so pixels 14 and 24 lie wholly outside.
        bool inside = x >= 10 && x < 14 && y >= 20 && y < 24;
        EXPECT_TRUE(Near(image.at(x, y), inside ? kWater : kLand))
            << c.name << " at " << x << "," << y << ": " << Hex(image.at(x, y));
      }
    // The lake has no name, so the city gives the only label.
    ASSERT_EQ(labels.size(), 1u) << c.name;
    EXPECT_EQ(labels[0].text, "Åmsterdam");
    EXPECT_NEAR(labels[0].x, 40.5, 0.5) << c.name;
    EXPECT_NEAR(labels[0].y, 30.5, 0.5) << c.name;
  }
}

// The hole is tried in both windings, so the fill must leave it open whichever way it runs.
TEST(DrawFeatures, AnAreasHolesStayUnfilled) {
  const Area area{1, 0, 0, 1};
  const int n = 100;
  for (bool holeReversed : {false, true}) {
    FeatureBatch batch;
    batch.coverage = Whole(area);
    Feature lake = Tagged(Feature::Kind::kArea, {{"natural", "water"}});
    lake.parts.push_back(Ring(area, n, n, 20, 20, 80, 80));
    std::vector<GeoPoint> hole = Ring(area, n, n, 40, 40, 60, 60);
    if (holeReversed) std::reverse(hole.begin(), hole.end());
    lake.parts.push_back(hole);
    batch.features.push_back(lake);
    Image image(n, n, kMarker);
    DrawFeatures(batch, area, 0, &image, nullptr);
    EXPECT_EQ(image.at(50, 50), kLand) << holeReversed;
    // Inside the hole, near its corner.
    EXPECT_EQ(image.at(41, 58), kLand) << holeReversed;
    EXPECT_EQ(image.at(30, 50), kWater) << holeReversed;
    EXPECT_EQ(image.at(50, 75), kWater) << holeReversed;
    EXPECT_EQ(image.at(10, 10), kLand) << holeReversed;
  }
}

// The coverage ends at 4 + 100.25 * 2 / 200 = 5.0025°, a quarter of the way into pixel 100, and
// the sea and road reach past the map on both sides.
TEST(DrawFeatures, NothingIsDrawnOrNamedBeyondTheCoverage) {
  const Area area{53, 4, 52, 6};
  const int w = 200, h = 100;
  FeatureBatch batch;
  // The left half and a quarter of a pixel more.
  batch.coverage = {{52, 4, 53, LonAt(area, w, 100.25)}};
  Feature sea = Tagged(Feature::Kind::kArea, {{"natural", "water"}});
  sea.parts.push_back(Ring(area, w, h, -50, 60, 250, 150));
  batch.features.push_back(sea);
  Feature road = Tagged(Feature::Kind::kLine, {{"highway", "motorway"}});
  road.parts.push_back({At(area, w, h, -30, 30.5), At(area, w, h, 230, 30.5)});
  batch.features.push_back(road);
  for (double x : {50.5, 150.5}) {
    Feature town = Tagged(Feature::Kind::kPoint, {{"place", "city"}, {"name", "T"}});
    town.parts.push_back({At(area, w, h, x, 45.5)});
    batch.features.push_back(town);
  }
  Image image(w, h, kMarker);
  std::vector<LabelCandidate> labels;
  FeatureDrawInfo info = DrawFeatures(batch, area, 0, &image, &labels);
  EXPECT_EQ(info.drawn, 2);
  int changedBeyond = 0, untouchedWithin = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixel 100 is only partly covered, so it is left out of both counts.
      if (x >= 101 && image.at(x, y) != kMarker) ++changedBeyond;
      if (x < 100 && image.at(x, y) == kMarker) ++untouchedWithin;
    }
  EXPECT_EQ(changedBeyond, 0);
  EXPECT_EQ(untouchedWithin, 0);
  // The sea's ring starts at pixel row 60.
  EXPECT_EQ(image.at(50, 80), kWater);
  EXPECT_NE(image.at(50, 30), kLand);  // the motorway
  EXPECT_EQ(image.at(50, 10), kLand);
  // The pixel a quarter covered: three parts what it was.
  Pixel edge = image.at(100, 10);
  // A quarter land over three quarters marker, whose green is 0: the green channel should be a
  // quarter of the land's green, within 1.5.
  EXPECT_NEAR((edge >> 8) & 255, (0 * 3 + ((kLand >> 8) & 255)) / 4.0, 1.5) << Hex(edge);
  ASSERT_EQ(labels.size(), 1u);
  // Only the town at 50.5 lies within the coverage.
  EXPECT_NEAR(labels[0].x, 50.5, 0.5);

  // A map wholly beside the coverage is left as it was.
  Image beside(w, h, kMarker);
  // This map spans 7° to 9°, wholly east of the coverage's 5.0025°.
  Area east{53, 7, 52, 9};
  labels.clear();
  EXPECT_EQ(DrawFeatures(batch, east, 0, &beside, &labels).drawn, 0);
  // Every pixel of the image must match an untouched one.
  EXPECT_EQ(beside.px, Image(w, h, kMarker).px);
  EXPECT_TRUE(labels.empty());
}

// Sea boxes span pixels 70 to 85.5 and 85.5 to 100; the sea area covers 0 to 40 and the island 10
// to 20 within it.
TEST(DrawFeatures, SeaBoxesAndSeaAreasAreWaterAndLandIsDrawnBackOverThem) {
  const Area area{1, 0, 0, 1};
  const int n = 100;
  FeatureBatch batch;
  batch.coverage = Whole(area);
  // Two boxes side by side: no seam where they meet mid-pixel.
  batch.sea = {{0, LonAt(area, n, 70), 1, LonAt(area, n, 85.5)}, {0, LonAt(area, n, 85.5), 1, 1}};
  Feature sea = Tagged(Feature::Kind::kArea, {{"natural", "sea"}});
  sea.parts.push_back(Ring(area, n, n, 0, 0, 40, 40));
  Feature island = Tagged(Feature::Kind::kArea, {{"natural", "nosea"}});
  island.parts.push_back(Ring(area, n, n, 10, 10, 20, 20));
  // Given after the island: the style's order, not the file's, decides.
  batch.features = {island, sea};
  Image image(n, n, kMarker);
  DrawFeatures(batch, area, 0, &image, nullptr);
  // The sea area is water, while the island inside it is land again.
  EXPECT_EQ(image.at(30, 30), kWater);
  EXPECT_EQ(image.at(15, 15), kLand);
  // Outside both the sea area and the sea boxes there is only land.
  EXPECT_EQ(image.at(50, 50), kLand);
  // Pixel 85 is half in each box; Near allows only rounding, so a seam would show here.
  EXPECT_TRUE(Near(image.at(85, 50), kWater)) << Hex(image.at(85, 50));
  EXPECT_EQ(image.at(75, 50), kWater);
  EXPECT_EQ(image.at(95, 50), kWater);
}

// At zoom 16 the world is 256 << 16 pixels around, so 512 pixels span 512 * 360 / 2^24 degrees;
// the same span in latitude keeps the degree scale linear.
TEST(DrawFeatures, CasingsGoBeneathEveryFillAndBridgesOverTheGround) {
  // Streets 7 pixels wide with their casing, at zoom 16.
  const double degrees = 512 * 360.0 / (256 << 16);
  const Area area{52 + degrees / 2, 5, 52 - degrees / 2, 5 + degrees};
  const int n = 512;
  ASSERT_NEAR(StyleZoom(area, n, 0), 16, 1e-9);
  const Pixel casing = Rgb(0xbb, 0xbb, 0xbb), fill = Rgb(255, 255, 255);
  // With layer 0 the down street's casing goes beneath the across street's fill; with layer 1 it
  // is drawn over it, fill and casing both.
  for (int bridge : {0, 1}) {
    FeatureBatch batch;
    batch.coverage = Whole(area);
    Feature across = Tagged(Feature::Kind::kLine, {{"highway", "residential"}});
    across.parts.push_back({At(area, n, n, 0, 256.5), At(area, n, n, 512, 256.5)});
    Feature down = Tagged(Feature::Kind::kLine, {{"highway", "residential"}});
    down.parts.push_back({At(area, n, n, 256.5, 0), At(area, n, n, 256.5, 512)});
    down.layer = bridge;
    batch.features = {down, across};
    Image image(n, n, kMarker);
    DrawFeatures(batch, area, 0, &image, nullptr);
    // On the street across, where the other street's casing would lie.
    EXPECT_EQ(image.at(252, 256), bridge ? casing : fill) << bridge;
    EXPECT_EQ(image.at(256, 256), fill);
    // Four pixels above the centre line at 256.5 is casing, on it is fill, and fourteen below is
    // bare land.
    EXPECT_EQ(image.at(100, 252), casing);
    EXPECT_EQ(image.at(100, 256), fill);
    EXPECT_EQ(image.at(100, 270), kLand);
  }
}

// These closed residential areas are drawn as outlines: the inside of the whole one stays land.
TEST(DrawFeatures, PensLeaveOutTheSidesAMapFileCutAlongItsTiles) {
  const double degrees = 200 * 360.0 / (256 << 16);  // zoom 16 on 200 pixels
  const Area area{52 + degrees / 2, 5, 52 - degrees / 2, 5 + degrees};
  const int n = 200;
  const Pixel street = Rgb(255, 255, 255);
  FeatureBatch batch;
  batch.coverage = Whole(area);
  // A closed street in two pieces, each cut along a meridian at its own
  // tile's edge (a little beyond the tile), each reaching across the
  // other's cut ...
  Feature west = Tagged(Feature::Kind::kArea, {{"highway", "residential"}});
  // The west piece closes by repeating its start, and its two points at x 160.5 are its cut, along
  // its eastern bound.
  west.parts.push_back({At(area, n, n, 120.5, 50.5), At(area, n, n, 145.5, 22.5),
                        At(area, n, n, 160.5, 25.5), At(area, n, n, 160.5, 75.5),
                        At(area, n, n, 145.5, 78.5), At(area, n, n, 120.5, 50.5)});
  Feature east = Tagged(Feature::Kind::kArea, {{"highway", "residential"}});
  // The east piece's first and last points both lie at x 150.5, so its closing side is its cut,
  // along its western bound.
  east.parts.push_back({At(area, n, n, 150.5, 24.5), At(area, n, n, 175.5, 30.5),
                        At(area, n, n, 185.5, 50.5), At(area, n, n, 175.5, 70.5),
                        At(area, n, n, 150.5, 76.5)});
  // ... and one whole, with a side straight along its bounds and its last
  // side back to the start.
  Feature whole = Tagged(Feature::Kind::kArea, {{"highway", "residential"}});
  // The side from (40.5, 125.5) to (60.5, 125.5) runs along the top bound, a parallel rather than
  // a meridian, and is expected to be drawn.
  whole.parts.push_back({At(area, n, n, 20.5, 150.5), At(area, n, n, 40.5, 125.5),
                         At(area, n, n, 60.5, 125.5), At(area, n, n, 70.5, 150.5),
                         At(area, n, n, 45.5, 178.5)});
  batch.features = {west, east, whole};
  Image image(n, n, kMarker);
  DrawFeatures(batch, area, 0, &image, nullptr);
  // Neither cut is drawn, though each lies across the other piece.
  EXPECT_EQ(image.at(160, 50), kLand);
  EXPECT_EQ(image.at(150, 50), kLand);
  EXPECT_EQ(image.at(133, 36), street);  // sides of the pieces
  EXPECT_EQ(image.at(180, 40), street);
  EXPECT_EQ(image.at(50, 125), street);  // the whole one's straight side
  EXPECT_EQ(image.at(33, 164), street);  // and its closing side
  EXPECT_EQ(image.at(45, 150), kLand);   // inside it
}

// With 100 pixels over 0.0000002°, there are 5e8 pixels a degree: the road at 45° lands on row (45
// - 45.0000001) * -5e8 = 50 and spans about ±2.5e8 pixels, while the building's edge at
// 44.99999995 lands on row 75.
TEST(DrawFeatures, HugeCoordinatesAreClippedBeforeDrawing) {
  // A street 2 cm across the map, 100 km long, at zoom 24.
  const Area area{45.0000001, 7, 44.9999999, 7.0000002};
  const int n = 100;
  FeatureBatch batch;
  batch.coverage = {{-90, -180, 90, 180}};
  Feature road = Tagged(Feature::Kind::kLine, {{"highway", "residential"}});
  road.parts.push_back({{45, 6.5}, {45, 7.5}});
  Feature building = Tagged(Feature::Kind::kArea, {{"building", "yes"}});
  building.parts.push_back({{44, 6}, {44, 8}, {44.99999995, 8}, {44.99999995, 6}});
  batch.features = {road, building};
  Image image(n, n, kMarker);
  DrawFeatures(batch, area, 0, &image, nullptr);
  for (int x = 0; x < n; ++x) {
    EXPECT_EQ(image.at(x, 50), Rgb(255, 255, 255)) << x;
    EXPECT_EQ(image.at(x, 2), kLand) << x;
    // The building covers rows 75 and below, across the whole width.
    EXPECT_EQ(image.at(x, 99), Rgb(0xd9, 0xd0, 0xc9)) << x;
  }
}

// The three ways run from -20 to 127, 127 to 274 and 274 to 421, so together they reach past both
// sides of the 400-pixel map.
TEST(DrawFeatures, NamesGoAlongRoadsOnceAndOnLargeEnoughWater) {
  const double degrees = 400 * 360.0 / (256 << 16);  // zoom 16 on 400 pixels
  const Area area{52 + degrees / 2, 5, 52 - degrees / 2, 5 + degrees};
  const int n = 400;
  FeatureBatch batch;
  batch.coverage = Whole(area);
  // One street in three ways, end to end.
  for (int i = 0; i < 3; ++i) {
    Feature way = Tagged(Feature::Kind::kLine, {{"highway", "residential"}, {"name", "Damrak"}});
    way.parts.push_back({At(area, n, n, -20 + 147 * i, 300), At(area, n, n, 127 + 147 * i, 300)});
    batch.features.push_back(way);
  }
  Feature lake = Tagged(Feature::Kind::kArea, {{"natural", "water"}, {"name", "IJ"}});
  lake.parts.push_back(Ring(area, n, n, 50, 50, 150, 150));
  Feature pond = Tagged(Feature::Kind::kArea, {{"natural", "water"}, {"name", "Vijver"}});
  pond.parts.push_back(Ring(area, n, n, 300, 50, 310, 60));
  batch.features.push_back(lake);
  batch.features.push_back(pond);

  Image image(n, n, kMarker);
  std::vector<LabelCandidate> labels;
  DrawFeatures(batch, area, 0, &image, &labels);
  // One label for the three ways, one for the lake, and none for the pond, which is only 10 pixels
  // square.
  ASSERT_EQ(labels.size(), 2u);
  const LabelCandidate& water = labels[0];
  EXPECT_EQ(water.text, "IJ");
  EXPECT_EQ(water.kind, LabelCandidate::Kind::kWater);
  // The lake's 100-pixel square has its centre at (100, 100).
  EXPECT_NEAR(water.x, 100, 0.5);
  EXPECT_NEAR(water.y, 100, 0.5);
  const LabelCandidate& road = labels[1];
  EXPECT_EQ(road.text, "Damrak");
  EXPECT_EQ(road.kind, LabelCandidate::Kind::kRoad);
  ASSERT_GE(road.along.size(), 4u);
  // Along holds x, y pairs: each x within the map and each y on row 300.
  for (size_t i = 0; i < road.along.size(); i += 2) {
    EXPECT_GE(road.along[i], 0);
    EXPECT_LE(road.along[i], n);
    EXPECT_NEAR(road.along[i + 1], 300, 0.5);
  }

  // On a town's map the street is drawn but not named.
  const Area town{52.02, 5, 51.98, 5.07};
  FeatureBatch street;
  street.coverage = Whole(town);
  street.features.push_back(batch.features[0]);
  street.features[0].parts[0] = {{52, 5.01}, {52, 5.06}};
  labels.clear();
  EXPECT_EQ(DrawFeatures(street, town, 0, &image, &labels).drawn, 1);
  EXPECT_TRUE(labels.empty());
}

}  // namespace
}  // namespace tessellor
