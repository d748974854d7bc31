/*
 * Checks the vector style through StyleFeature and the two exported helpers. It covers when each
 * kind of feature first draws, how roads and railways split into casing, fill and dashes, and the
 * draw order from ground to borders. It also checks how label priorities rank places, peaks,
 * water, roads and contour heights, that StyleZoom rounds to the zoom ChooseZoom picks, and how
 * LeadingNumber reads tag text. Features are built from tags with Make, and every expectation is
 * on the returned paints and name offer.
 */
#include "vector/style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "compose.h"

namespace tessellor {
namespace {

// Builds a feature of the given kind whose tags are exactly the given list.
Feature Make(Feature::Kind kind, std::initializer_list<Tag> tags) {
  Feature f;
  f.kind = kind;
  f.tags = tags;
  return f;
}

constexpr auto kLine = Feature::Kind::kLine;
constexpr auto kArea = Feature::Kind::kArea;
constexpr auto kPoint = Feature::Kind::kPoint;

TEST(VectorStyle, EachKindAppearsFromItsZoom) {
  struct Case {
    const char* what;
    Feature::Kind kind;
    Tag tag, tag2;
    double zoom;
    bool drawn;
  } cases[] = {
      {"motorway at a country's scale", kLine, {"highway", "motorway"}, {}, 6, true},
      {"motorway at a continent's", kLine, {"highway", "motorway"}, {}, 4, false},
      {"primary", kLine, {"highway", "primary"}, {}, 8, true},
      {"residential street at a county's scale", kLine, {"highway", "residential"}, {}, 11, false},
      {"residential street in town", kLine, {"highway", "residential"}, {}, 13, true},
      {"path at a town's scale", kLine, {"highway", "path"}, {}, 12, false},
      {"path at a street's", kLine, {"highway", "path"}, {}, 15, true},
      {"track", kLine, {"highway", "track"}, {}, 14, true},
      {"bus stop", kLine, {"highway", "bus_stop"}, {}, 18, false},
      {"building at a town's scale", kArea, {"building", "yes"}, {}, 12, false},
      {"building at a street's", kArea, {"building", "house"}, {}, 15, true},
      {"building=no", kArea, {"building", "no"}, {}, 18, false},
      {"lake at any scale", kArea, {"natural", "water"}, {}, 3, true},
      {"forest", kArea, {"landuse", "forest"}, {}, 9, true},
      {"farmland too early", kArea, {"landuse", "farmland"}, {}, 8, false},
      {"river", kLine, {"waterway", "river"}, {}, 8, true},
      {"stream at a county's scale", kLine, {"waterway", "stream"}, {}, 11, false},
      {"railway", kLine, {"railway", "rail"}, {}, 9, true},
      {"disused railway", kLine, {"railway", "abandoned"}, {}, 16, false},
      {"national border", kLine, {"boundary", "administrative"}, {"admin_level", "2"}, 2, true},
      {"municipal border at a county's scale",
       kLine,
       {"boundary", "administrative"},
       {"admin_level", "8"},
       10,
       false},
      {"major contour", kLine, {"contour", "elevation"}, {"ele", "1200"}, 11.6, true},
      {"minor contour", kLine, {"contour", "elevation"}, {"ele", "1220"}, 11.6, false},
      {"minor contour in close", kLine, {"contour", "elevation"}, {"ele", "1220"}, 13, true},
      {"an unknown tag", kArea, {"shop", "bakery"}, {}, 18, false},
      // Zooms round as the tile map's do: 12.5 is the tile map's 13.
      {"residential at 11.5", kLine, {"highway", "residential"}, {}, 11.5, true},
      {"residential at 11.49", kLine, {"highway", "residential"}, {}, 11.49, false},
  };
  for (const Case& c : cases) {
    Feature f = Make(c.kind, {c.tag});
    // A second tag is added only when its key is non-empty, so cases written with {} carry one
    // tag.
    if (!c.tag2.key.empty()) f.tags.push_back(c.tag2);
    // At 11.6 the zoom rounds to 12, so the 1200 m contour (major, from 11) shows while the 1220 m
    // one (minor, from 13) waits for 13; a bus stop is a highway that no rule lists.
    EXPECT_EQ(!StyleFeature(f, c.zoom, 0).paints.empty(), c.drawn) << c.what;
  }
}

TEST(VectorStyle, RoadsAreCasedAndDrawnByClass) {
  Feature motorway = Make(kLine, {{"highway", "motorway"}});
  Feature street = Make(kLine, {{"highway", "residential"}});
  // At zoom 15 both roads are past casingFrom, so each has a casing and then a fill: orders 509
  // and 609 for the motorway, 504 and 604 for the street.
  FeatureStyle m = StyleFeature(motorway, 15, 0), s = StyleFeature(street, 15, 0);
  ASSERT_EQ(m.paints.size(), 2u);
  ASSERT_EQ(s.paints.size(), 2u);
  // Every casing beneath every fill, and the motorway over the street.
  int casings = std::max(m.paints[0].order, s.paints[0].order);
  // The highest casing, 509, is below the lowest fill, 604.
  EXPECT_LT(casings, std::min(m.paints[1].order, s.paints[1].order));
  EXPECT_GT(m.paints[1].order, s.paints[1].order);
  // The casing is wider than its fill by an edge on each side.
  EXPECT_GT(m.paints[0].stroke.width, m.paints[1].stroke.width);
  EXPECT_EQ(m.paints[1].colour, Rgb(0xe8, 0x92, 0xa2));
  EXPECT_EQ(s.paints[1].colour, Rgb(255, 255, 255));
  // Wider in close, and wider again magnified.
  EXPECT_GT(StyleFeature(motorway, 17, 0).paints[1].stroke.width, m.paints[1].stroke.width);
  // Widths are WidthAt times the scale, so this holds exactly when magnify 2's scale is twice
  // magnify 0's.
  EXPECT_DOUBLE_EQ(StyleFeature(motorway, 15, 2).paints[1].stroke.width,
                   2 * m.paints[1].stroke.width);
  // Tracks and paths are dashed, without a casing.
  FeatureStyle track = StyleFeature(Make(kLine, {{"highway", "track"}}), 16, 0);
  // A track's casingFrom is kNever, which leaves its dashed fill as the only paint.
  ASSERT_EQ(track.paints.size(), 1u);
  EXPECT_FALSE(track.paints[0].stroke.dashes.empty());
  // Railways: grey, and white dashes over it in close.
  FeatureStyle rail = StyleFeature(Make(kLine, {{"railway", "rail"}}), 15, 0);
  // At zoom 15 the rail is 3.25 pixels wide, more than the 2 needed for dashes, and it is past
  // dashesFrom 13.
  ASSERT_EQ(rail.paints.size(), 2u);
  EXPECT_LT(rail.paints[0].order, rail.paints[1].order);
  EXPECT_EQ(rail.paints[1].colour, Rgb(255, 255, 255));
  EXPECT_FALSE(rail.paints[1].stroke.dashes.empty());
}

TEST(VectorStyle, GroundBeneathWaterBeneathBuildingsBeneathRoadsBeneathBorders) {
  // Returns the first paint's order at zoom 16; at throws if the feature draws nothing.
  auto first = [](std::initializer_list<Tag> tags, Feature::Kind kind) {
    return StyleFeature(Make(kind, tags), 16, 0).paints.at(0).order;
  };
  int forest = first({{"landuse", "forest"}}, kArea);
  int park = first({{"leisure", "park"}}, kArea);
  int lake = first({{"natural", "water"}}, kArea);
  int stream = first({{"waterway", "stream"}}, kLine);
  int river = first({{"waterway", "river"}}, kLine);
  int building = first({{"building", "yes"}}, kArea);
  int road = first({{"highway", "path"}}, kLine);
  int rail = first({{"railway", "rail"}}, kLine);
  int border = first({{"boundary", "administrative"}, {"admin_level", "4"}}, kLine);
  // Expected orders: forest 105, park 106, lake 200, stream 301, river 303, building 400, path 600
  // (no casing, so its fill comes first), rail 700 and border 800.
  EXPECT_LT(forest, park);
  EXPECT_LT(park, lake);
  EXPECT_LT(lake, stream);
  EXPECT_LT(stream, river);
  EXPECT_LT(river, building);
  EXPECT_LT(building, road);
  EXPECT_LT(road, rail);
  EXPECT_LT(rail, border);
}

TEST(VectorStyle, NamesRankPlacesByKindThenPopulation) {
  // A point place named X at zoom 14, where every kind here shows; the population is added only
  // when given.
  auto place = [](const char* kind, const char* population) {
    Feature f = Make(kPoint, {{"place", kind}, {"name", "X"}});
    if (population) f.tags.push_back({"population", population});
    return StyleFeature(f, 14, 0).name;
  };
  // Each before the next: the kind first, then the population.
  NameOffer ranked[] = {place("city", "5000000"), place("city", "120 000"), place("city", nullptr),
                        place("town", "150000"),  place("town", "90000"),   place("town", "8,000"),
                        place("village", "3000"), place("village", "1x"),   place("hamlet", "80")};
  // Expected priorities are 5001000, 121000, 101000, 100999, 91000, 11000, 4000, 2000 and 1100,
  // since each population is clamped into its kind's range first and "1x" reads as 1.
  for (size_t i = 0; i + 1 < std::size(ranked); ++i)
    EXPECT_GT(ranked[i].priority, ranked[i + 1].priority) << i;
  for (const NameOffer& n : ranked) EXPECT_EQ(n.kind, LabelCandidate::Kind::kPlace);
  // Dots while the map is small, and the city's name larger than the hamlet's.
  Feature city = Make(kPoint, {{"place", "city"}, {"name", "Köln"}});
  // At zoom 9, below the dots' limit, the city gets its 3-pixel dot; at 15 it keeps the default 0.
  EXPECT_GT(StyleFeature(city, 9, 0).name.dotRadius, 0);
  EXPECT_EQ(StyleFeature(city, 15, 0).name.dotRadius, 0);
  EXPECT_EQ(StyleFeature(city, 9, 0).name.text, "Köln");
  // At zoom 14 the city has grown to 16 pixels, while the hamlet, one zoom past its own minimum,
  // has grown only to 10.25.
  EXPECT_GT(ranked[0].sizePx, ranked[8].sizePx);
  // A country's capital before any larger city.
  Feature capital = Make(kPoint, {{"place", "city"}, {"name", "Bern"}, {"capital", "yes"}});
  // 2^32 added to 101000 exceeds the five-million city's 5001000.
  EXPECT_GT(StyleFeature(capital, 10, 0).name.priority, ranked[0].priority);
  // A village is not named on a country's map, nor a place without a name.
  EXPECT_TRUE(
      StyleFeature(Make(kPoint, {{"place", "village"}, {"name", "V"}}), 8, 0).name.text.empty());
  // A village needs zoom 11, and a place without a name offers none at any zoom.
  EXPECT_TRUE(StyleFeature(Make(kPoint, {{"place", "city"}}), 12, 0).name.text.empty());
}

TEST(VectorStyle, PeaksWaterRoadsAndContoursOfferTheirNames) {
  Feature peak = Make(kPoint, {{"natural", "peak"}, {"name", "Brocken"}, {"ele", "1141.2"}});
  // 1141.2 rounds to 1141 m, and the priority is 500 + 1141.2 / 25, about 545.6.
  NameOffer p = StyleFeature(peak, 12, 0).name;
  EXPECT_EQ(p.text, "Brocken 1141 m");
  EXPECT_EQ(p.kind, LabelCandidate::Kind::kPeak);
  Feature higher = Make(kPoint, {{"natural", "peak"}, {"ele", "2962"}});
  NameOffer h = StyleFeature(higher, 12, 0).name;
  EXPECT_EQ(h.text, "2962 m");
  // 2962 / 25 puts the unnamed peak at about 618.5.
  EXPECT_GT(h.priority, p.priority);
  // Zoom 9 rounds below the peaks' zoom of 11.
  EXPECT_TRUE(StyleFeature(peak, 9, 0).name.text.empty());

  Feature lake = Make(kArea, {{"natural", "water"}, {"name", "Müggelsee"}});
  NameOffer l = StyleFeature(lake, 12, 0).name;
  EXPECT_EQ(l.kind, LabelCandidate::Kind::kWater);
  // A lake offers 250 and needs 1500 pixels of area at magnify 0.
  EXPECT_GT(l.minAreaPx, 0);

  Feature road = Make(kLine, {{"highway", "residential"}, {"name", "Damrak"}});
  // A residential street is named only from zoom 15.
  EXPECT_TRUE(StyleFeature(road, 13, 0).name.text.empty());
  NameOffer r = StyleFeature(road, 16, 0).name;
  EXPECT_EQ(r.text, "Damrak");
  EXPECT_TRUE(r.along);
  Feature motorway = Make(kLine, {{"highway", "motorway"}, {"ref", "A 7"}});
  // At rank 9 with no name the motorway falls back to its ref, and motorway names start at zoom
  // 13.
  EXPECT_EQ(StyleFeature(motorway, 14, 0).name.text, "A 7");

  Feature contour = Make(kLine, {{"contour", "elevation"}, {"ele", "1500"}});
  NameOffer c = StyleFeature(contour, 14, 0).name;
  // 1500 is a multiple of 100, so it is a major line labelled with its height.
  EXPECT_EQ(c.text, "1500");
  EXPECT_TRUE(c.along);
  // Places before peaks before water before roads before contour heights.
  NameOffer hamlet = StyleFeature(Make(kPoint, {{"place", "hamlet"}, {"name", "H"}}), 16, 0).name;
  // Expected order of the five: hamlet 1100, peak 545.6, lake 250, residential street 140, contour
  // 10.
  EXPECT_GT(hamlet.priority, h.priority);
  EXPECT_GT(p.priority, l.priority);
  EXPECT_GT(l.priority, r.priority);
  EXPECT_GT(r.priority, c.priority);
}

TEST(VectorStyle, ZoomIsTheTileMapsZoom) {
  struct Case {
    Area area;
    int width, magnify;
  } cases[] = {
      {{52.5, 4.5, 51.5, 6}, 640, 0},   {{52.5, 4.5, 51.5, 6}, 640, 2},
      {{52.5, 4.5, 51.5, 6}, 640, 4},   {{60, -10, 40, 20}, 1024, 0},
      {{52.4, 4.9, 52.3, 4.8}, 800, 0}, {{52.38, 4.88, 52.37, 4.9}, 300, 0},
  };
  for (const Case& c : cases) {
    // The rounded style zoom must equal ChooseZoom's whole zoom for the same width and magnify.
    // The first area, 640 pixels over 1.5 degrees, gives about 9.23 and so 9.
    double z = StyleZoom(c.area, c.width, c.magnify);
    EXPECT_EQ(static_cast<int>(std::floor(z + 0.5)),
              ChooseZoom(c.area, c.width, c.width * 3 / 4, c.magnify, 30, 1 << 30))
        << c.width << " " << c.magnify;
  }
  // A full 360 degrees over 256 pixels is one tile, which is zoom 0.
  EXPECT_DOUBLE_EQ(StyleZoom({0, 0, -1, 360}, 256, 0), 0);
}

TEST(VectorStyle, LeadingNumberReadsTagText) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"1234", 1234}, {"1234.5", 1234.5}, {"12,5 m", 12.5}, {"-7", -7}, {" 88m", 88}};
  // Covers a decimal point, a decimal comma followed by a unit, a sign and leading spaces.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.want) << c.text;
  // Text without a leading digit gives NaN, and so does empty text.
  EXPECT_TRUE(std::isnan(LeadingNumber("high")));
  EXPECT_TRUE(std::isnan(LeadingNumber("")));
}

}  // namespace
}  // namespace tessellor
