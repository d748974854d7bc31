/*
 * Checks VectorLayer::Draw against a fake source on a 300 by 200 map filled with one colour. Each
 * test calls Draw without Prepare on a layer that is not topmost, so Draw does its own read. The
 * checks cover the read's zoom and deadline, the pixels drawn and covered, the names offered, and
 * the credit.
 */
#include "vector/vector_layer.h"

#include <gtest/gtest.h>

#include "compose.h"
#include "vector/style.h"

namespace tessellor {
namespace {

// Hands out one batch and notes what it was asked.
class FakeSource : public FeatureSource {
 public:
  void Read(const Area& area, int zoom, std::chrono::steady_clock::time_point deadline,
            FeatureBatch* out, std::vector<std::wstring>* log) override {
    ++reads;
    askedZoom = zoom;
    askedArea = area;
    // With an 800 ms budget the deadline is the read's start plus 800 ms, so the time left here
    // falls between 700 and 800 ms.
    timeLeft = deadline - std::chrono::steady_clock::now();
    *out = batch;
    log->push_back(L"a file left out");
  }
  std::wstring Attribution() const override { return L"© OpenStreetMap contributors"; }

  FeatureBatch batch;
  int reads = 0, askedZoom = -1;
  Area askedArea;
  std::chrono::steady_clock::duration timeLeft{};
};

struct Fixture {
  Area area{52.5, 4.5, 51.5, 6};
  Config config;
  ComposeInfo info;
  Image image{300, 200, Rgb(1, 2, 3)};
  MapFrame frame;
  Fixture() {
    frame.area = area;
    frame.magnify = 2;
    frame.config = &config;
    frame.image = &image;
    frame.info = &info;
  }
};

TEST(VectorLayer, DrawsTheSourceBeneathTheTilesWithItsNamesAndCredit) {
  Fixture f;
  FakeSource source;
  // The western half, with a town in it.
  source.batch.coverage = {{51.5, 4.5, 52.5, 5.25}};
  Feature town;
  town.kind = Feature::Kind::kPoint;
  town.tags = {{"place", "city"}, {"name", "Utrecht"}};
  town.parts = {{{52.0, 5.0}}};
  source.batch.features = {town};
  // This name comes before the layer's own, so it never gets beneathTiles.
  f.frame.labels.push_back({});  // a name another layer offered

  VectorLayer layer(&source, std::chrono::milliseconds(800));
  layer.Draw(f.frame);
  EXPECT_EQ(source.reads, 1);
  EXPECT_EQ(source.askedZoom, ChooseZoom(f.area, 300, 200, 2, 22, 1 << 20));
  EXPECT_GT(source.timeLeft, std::chrono::milliseconds(700));
  EXPECT_LE(source.timeLeft, std::chrono::milliseconds(800));
  ASSERT_EQ(f.frame.labels.size(), 2u);
  EXPECT_FALSE(f.frame.labels[0].beneathTiles);
  EXPECT_EQ(f.frame.labels[1].text, "Utrecht");
  EXPECT_TRUE(f.frame.labels[1].beneathTiles);
  ASSERT_EQ(f.frame.attributions.size(), 1u);
  EXPECT_EQ(f.frame.attributions[0], L"© OpenStreetMap contributors");
  EXPECT_EQ(layer.log(), std::vector<std::wstring>{L"a file left out"});
  EXPECT_EQ(f.image.at(10, 100), kVectorLandColour);
  EXPECT_EQ(f.image.at(290, 100), Rgb(1, 2, 3));
  ASSERT_EQ(layer.covered().size(), 300u * 200u);
  EXPECT_EQ(layer.covered()[100 * 300 + 10], 255);
  EXPECT_EQ(layer.covered()[100 * 300 + 290], 0);
}

TEST(VectorLayer, ReadsNothingUnderOpaqueTilesAndCreditsNothingItDidNotDraw) {
  Fixture f;
  FakeSource source;
  source.batch.coverage = {{51.5, 4.5, 52.5, 6}};
  VectorLayer layer(&source, std::chrono::milliseconds(500));
  // Read returns before asking the source, so nothing is read or drawn.
  f.frame.coveredByTiles = true;
  layer.Draw(f.frame);
  EXPECT_EQ(source.reads, 0);
  EXPECT_EQ(f.image.at(10, 10), Rgb(1, 2, 3));

  // A source with nothing here: the map is left alone and uncredited.
  f.frame.coveredByTiles = false;
  // This box lies off the map, so every covered value is 0 and no credit is added.
  source.batch.coverage = {{10, 10, 11, 11}};
  layer.Draw(f.frame);
  EXPECT_EQ(source.reads, 1);
  EXPECT_TRUE(f.frame.attributions.empty());
  EXPECT_EQ(f.image.px, Image(300, 200, Rgb(1, 2, 3)).px);
}

}  // namespace
}  // namespace tessellor
