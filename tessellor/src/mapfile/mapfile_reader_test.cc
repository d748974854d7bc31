/*
 * Tests the map file reader from the bytes up: the number and string decoder, the Web Mercator
 * tile helpers, then small files assembled by hand, then fixture files, then damage, deadlines,
 * limits and how much of a file is read. Hand-made files come from Bytes, HandMadeMap, Tile, Poi,
 * WayBody and Way, and ReadAll opens and reads them from memory over the whole world. Fixtures
 * live under TESSELLOR_MAPFILES_DIR. Each is checked against the JSON it was written from, and
 * against JSONL lines that the writer's project's own reader produced from it. Damaged inputs must
 * end in well under a second and give their reason.
 */
#include "mapfile/mapfile_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tessellor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The writer keeps whole microdegrees, cut toward zero from its doubles
// (8.04 is 8.0399999999... and comes back as 8.039999).
constexpr double kTolerance = 1.001e-6;

// An empty name gives the fixture directory itself, which the access test opens to check that a
// folder is refused.
fs::path Fixture(const char* name) { return fs::path(TESSELLOR_MAPFILES_DIR) / name; }

// The whole file as a string, through the stream buffer. The callers check its size before they
// rely on it.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ------------------------------------------------------------ hand-made bytes

// Encodes the file's numbers, to assemble files by hand.
struct Bytes {
  // The encoded bytes so far. Every method appends to them and returns *this, so that calls chain.
  std::string b;
  // Keeps only the low 8 bits, so negative or wide values wrap. U8(-3) appends 0xFD, the byte the
  // lake's "x=%b" value uses below.
  Bytes& U8(int v) {
    b += static_cast<char>(v & 0xFF);
    return *this;
  }
  // Big-endian, high byte first. Since U8 masks each byte, Short(-2) gives FF FE and Short(0xFFFF)
  // gives FF FF.
  Bytes& Short(int v) { return U8(v >> 8).U8(v); }
  // Four bytes, big-endian, from the low 32 bits of v.
  Bytes& Int(int64_t v) { return U8(int(v >> 24)).U8(int(v >> 16)).U8(int(v >> 8)).U8(int(v)); }
  // The high 32 bits, then the low 32 bits: eight bytes, big-endian.
  Bytes& Long(int64_t v) { return Int(v >> 32).Int(v & 0xFFFFFFFF); }
  // Seven bits a byte, least significant first, with the high bit set while more bytes follow. For
  // example, 128 gives 80 01 and 300 gives AC 02.
  Bytes& VbeU(uint64_t v) {
    while (v >= 0x80) {
      U8(int((v & 0x7F) | 0x80));
      v >>= 7;
    }
    return U8(int(v));
  }
  // The magnitude is split as in VbeU, but the loop stops below 0x40, so that the last byte keeps
  // bit 6 free for the sign. For example, -1 gives 41, 64 gives C0 00 and -64 gives C0 40.
  Bytes& VbeS(int64_t v) {
    uint64_t m = v < 0 ? uint64_t(-v) : uint64_t(v);
    while (m >= 0x40) {
      U8(int((m & 0x7F) | 0x80));
      m >>= 7;
    }
    return U8(int(m | (v < 0 ? 0x40 : 0)));
  }
  // The count is of bytes, not characters: "Köln" is written as 05 and then five bytes, because ö
  // takes two in UTF-8.
  Bytes& Str(const std::string& s) {
    VbeU(s.size());
    b += s;
    return *this;
  }
  // Appended with no length, for pieces that are already encoded, for signatures and for
  // deliberately broken data.
  Bytes& Raw(const std::string& s) {
    b += s;
    return *this;
  }
};

// Each pair of hex digits becomes one byte. A lone last digit is dropped, and spaces must be
// removed first, as the decoder test does.
std::string Hex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

// Each case is decoded twice from the same bytes, once as VBE-U and once as VBE-S, and must
// succeed or fail the same way for both.
TEST(MapFileBytesTest, DecodesVariableLengthNumbersAndStrings) {
  struct Case {
    const char* hex;
    uint64_t u;  // as VBE-U
    int64_t s;   // as VBE-S
    bool ok;
  };
  // Worked through: "ff7f" as VBE-U is 127 + 127·128 = 16383; as VBE-S the last byte gives
  // 0x3F·128 plus 127 = 8191, negative by bit 6. "c13f" is 65 + 63·128 = 8129 both ways, because
  // bit 6 of 0x3F is clear. "ffffffff7f" holds 35 bits unsigned but only 34 bits of magnitude
  // signed.
  const Case cases[] = {
      {"00", 0, 0, true},
      {"7f", 127, -63, true},  // 0x40 is the sign in a last byte
      {"3f", 63, 63, true},
      {"41", 65, -1, true},
      {"8001", 128, 128, true},
      {"ff7f", 16383, -8191, true},
      {"c13f", 8129, 8129, true},
      {"80808080 08", 1ull << 31, 1ll << 31, true},  // the largest a 5-byte number holds
      {"ffffffff7f", (1ull << 35) - 1, -((1ll << 34) - 1), true},
      {"8080808080 01", 0, 0, false},  // a sixth byte: no number is that long
      {"80", 0, 0, false},             // cut short
      {"", 0, 0, false},
  };
  // Hex reads fixed pairs, so the spaces that group the bytes for the reader of the test must go
  // first.
  for (const Case& c : cases) {
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::string bytes = Hex(hex.c_str());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // Two readers over the same bytes, so that one decoding does not move the other's position.
    MapFileBytes u(p, bytes.size()), s(p, bytes.size());
    uint64_t gotU = u.VbeU();
    int64_t gotS = s.VbeS();
    EXPECT_EQ(u.ok(), c.ok) << c.hex;
    EXPECT_EQ(s.ok(), c.ok) << c.hex;
    // Values are compared only for cases that succeed. left() being zero shows that the number
    // took exactly its own bytes, no more and no fewer.
    if (c.ok) {
      EXPECT_EQ(gotU, c.u) << c.hex;
      EXPECT_EQ(gotS, c.s) << c.hex;
      EXPECT_EQ(u.left(), 0u) << c.hex;
    }
  }
  // What the encoder of these tests writes comes back.
  for (int64_t v :
       {0ll, 1ll, -1ll, 63ll, 64ll, -64ll, 8191ll, -8192ll, 123456789ll, -2147483647ll}) {
    // A round trip through this file's encoder. It includes 63/64 and -64, where VbeS grows a byte
    // because the sign bit takes room.
    Bytes b;
    b.VbeS(v);
    MapFileBytes r(reinterpret_cast<const uint8_t*>(b.b.data()), b.b.size());
    EXPECT_EQ(r.VbeS(), v);
    EXPECT_TRUE(r.ok() && r.left() == 0) << v;
  }
}

// Fixed-size numbers, strings and the behaviour at the end are read in order from one buffer, so
// each read depends on the previous one stopping at the right byte.
TEST(MapFileBytesTest, ReadsFixedNumbersAndStringsAndStopsAtTheEnd) {
  Bytes b;
  b.Short(-2).Int(-123456).Long(0x0123456789ABCDEFll).Raw(Hex("40490fdb"));  // pi as a float
  // The third string is 41 FF 42: the FF is not UTF-8 and must come out as the three bytes of
  // U+FFFD between "A" and "B".
  b.Str("Köln").Str("Москва").VbeU(3).Raw(Hex("41ff42"));  // a byte that is no UTF-8
  // A count of 10 with only "abc" left: that String fails, returns an empty string and turns ok()
  // false.
  b.VbeU(10).Raw("abc");                                   // a string longer than what is left
  MapFileBytes r(reinterpret_cast<const uint8_t*>(b.b.data()), b.b.size());
  EXPECT_EQ(r.Short(), -2);
  EXPECT_EQ(r.Int(), -123456);
  EXPECT_EQ(r.Long(), 0x0123456789ABCDEFll);
  EXPECT_FLOAT_EQ(r.Float(), 3.14159265f);
  EXPECT_EQ(r.String(), "Köln");
  EXPECT_EQ(r.String(), "Москва");
  EXPECT_EQ(r.String(),
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.String(), "");
  EXPECT_FALSE(r.ok());
  // Once failed, every read fails.
  EXPECT_EQ(r.Byte(), 0);
  EXPECT_FALSE(r.ok());

  // One hundred bytes are present, but the caller allows 99, so the read fails even though the
  // data is there.
  Bytes limit;
  limit.Str(std::string(100, 'x'));
  MapFileBytes l(reinterpret_cast<const uint8_t*>(limit.b.data()), limit.b.size());
  l.String(99);
  EXPECT_FALSE(l.ok()) << "a string over the caller's limit";
}

TEST(MapFileTilesTest, WebMercatorTileNumbersAndEdges) {
  // Worked out apart from the reader: tile 14/8558/5551 holds 50.07 N 8.05 E.
  EXPECT_EQ(MapFileTileX(8.05, 14), 8558);
  EXPECT_EQ(MapFileTileY(50.07, 14), 5551);
  EXPECT_NEAR(MapFileTileWest(8558, 14), 8.0419921875, 1e-12);
  EXPECT_NEAR(MapFileTileNorth(5551, 14), 50.07829454738942, 1e-9);
  EXPECT_NEAR(MapFileTileNorth(5552, 14), 50.06419173665909, 1e-9);
  // The edges of the world and beyond come to the edge tiles.
  EXPECT_EQ(MapFileTileX(-180, 3), 0);
  EXPECT_EQ(MapFileTileX(180, 3), 7);
  EXPECT_EQ(MapFileTileX(1e300, 3), 7);
  EXPECT_EQ(MapFileTileY(90, 3), 0);
  EXPECT_EQ(MapFileTileY(-90, 3), 7);
  EXPECT_EQ(MapFileTileY(std::nan(""), 3), 0);
}

// A map file of one zoom interval (zoom 14, read from 12 to 14: three rows
// in each tile's zoom table) over tiles 8558 and 8559 of row 5551, whose
// tiles are given as their bytes.
// Its corner, 50.07829454738942 N 8.0419921875 E, in microdegrees cut
// toward zero as the writer cuts them.
constexpr int64_t kTileWest = 8041992, kTileNorth = 50078294;

// A whole file as bytes: the header, then one sub-file with its index and tiles. Its fields choose
// the version, the debug flag, one tile or two, the tag tables, each tile's bytes, the water flags
// and the projection.
struct HandMadeMap {
  int version = 3;
  bool debug = false;
  bool twoTiles = false;
  // The POI tags get ids 0 and 1. Way ids 2 to 6 carry version 5 placeholders, which the lake in
  // the first reader test uses as ids 2 to 6 with its values after them.
  std::vector<std::string> poiTags{"place=town", "natural=peak"};
  std::vector<std::string> wayTags{
      "highway=primary", "natural=water", "ele=%f", "name=%s", "x=%b", "y=%h", "z=%i"};
  // With twoTiles the index has two entries whatever this holds. A tile that is not given adds no
  // bytes, so its entry's offset equals the next one's.
  std::vector<std::string> tiles;  // in index order
  std::vector<bool> water;         // the index's water flags
  std::string projection = "Mercator";

  // No gap: the sub-file follows the header directly, as in most files.
  std::string Build() const {
    std::string head, sub;
    Build(0, &head, &sub);
    return head + sub;
  }

  // The header, and the sub-file that follows it after `gap` bytes.
  void Build(uint64_t gap, std::string* head, std::string* subFile) const {
    // The version, a file size of 0 that is filled in once the sub-file's size is known, and the
    // creation time in milliseconds.
    Bytes h;
    h.Int(version).Long(0).Long(1704067200000ll);
    // Bounds within the tile (two tiles: reaching into the next).
    h.Int(50065000).Int(8043000).Int(50077000).Int(twoTiles ? 8080000 : 8063000);
    // Tile size 256, the projection, and a flags byte whose only possible bit here is the debug
    // bit 0x80. So no start position, languages or comment are written.
    h.Short(256).Str(projection).U8(debug ? 0x80 : 0);
    h.Short(int(poiTags.size()));
    for (const auto& t : poiTags) h.Str(t);
    h.Short(int(wayTags.size()));
    for (const auto& t : wayTags) h.Str(t);
    // One zoom interval: base zoom 14, read from 12 to 14. That is why each tile's zoom table has
    // three rows.
    h.U8(1).U8(14).U8(12).U8(14);
    // Where the sub-file's start and size go. They are written as zeros now and replaced once the
    // sub-file is built.
    const size_t startAt = h.b.size();
    h.Long(0).Long(0);
    // The size counts from the version on. In the file, the 20-byte magic and the 4-byte size come
    // first, so every field sits 24 bytes later than in h.
    const size_t headerSize = h.b.size();  // the version onwards
    // The sub-file: index, then the tiles.
    const size_t n = twoTiles ? 2 : 1;
    Bytes sub;
    // A debug file starts its index with a signature, and the entries' offsets count it.
    if (debug) sub.Raw("+++IndexStart+++");
    // Offsets count from the sub-file's start. The first tile follows the signature (if any) and n
    // entries of five bytes: 5 for one plain tile, 16 + 10 = 26 for two debug tiles.
    uint64_t offset = sub.b.size() + 5 * n;
    for (size_t i = 0; i < n; ++i) {
      // An entry is 40 bits: the offset in the low bits and the all-water flag in bit 39. It is
      // written as the top byte, then the low 32 bits.
      uint64_t e = offset | ((i < water.size() && water[i]) ? (1ull << 39) : 0);
      sub.U8(int(e >> 32)).Int(int64_t(e & 0xFFFFFFFF));
      // Each tile's offset is the previous one plus that tile's size, so a tile ends where the
      // next entry begins.
      offset += i < tiles.size() ? tiles[i].size() : 0;
    }
    for (size_t i = 0; i < n && i < tiles.size(); ++i) sub.Raw(tiles[i]);
    Bytes file;
    // The magic, the header size, then the header built above.
    file.Raw("mapsforge binary OSM").Int(int64_t(headerSize)).Raw(h.b);
    // The sizes and the sub-file's place.
    auto put = [&file](size_t at, int64_t v) {
      Bytes x;
      x.Long(v);
      file.b.replace(at, 8, x.b);
    };
    // The sub-file starts after 24 bytes of magic and size, the header, and the gap.
    const uint64_t subStart = 24 + headerSize + gap;
    // The file size field lands 4 bytes into the header, after the version. It counts the gap,
    // although the gap's bytes are in neither string.
    put(24 + 4, int64_t(subStart + sub.b.size()));
    put(24 + startAt, int64_t(subStart));
    put(24 + startAt + 8, int64_t(sub.b.size()));
    *head = file.b;
    *subFile = sub.b;
  }
};

// A tile: its zoom table (POIs and ways added at zooms 12, 13 and 14), then
// the POIs and the ways.
std::string Tile(const std::vector<std::string>& pois, const std::vector<std::string>& ways,
                 std::vector<std::pair<uint64_t, uint64_t>> table = {}) {
  // By default every POI and way is added at zoom 12 and none at 13 or 14. A table that is given
  // must have one row per zoom from 12 to 14, each row a POI count and then a way count.
  if (table.empty()) table = {{pois.size(), ways.size()}, {0, 0}, {0, 0}};
  Bytes t;
  for (auto [p, w] : table) t.VbeU(p).VbeU(w);
  std::string poiBytes;
  for (const auto& p : pois) poiBytes += p;
  // The first-way offset is the byte length of all the POIs, so that a reader can find the ways
  // without decoding the POIs.
  t.VbeU(poiBytes.size()).Raw(poiBytes);
  for (const auto& w : ways) t.Raw(w);
  return t.b;
}

// The position is given in microdegrees from the tile's north-west corner, latitude first.
std::string Poi(int64_t dLat, int64_t dLon, std::vector<int> tags, const std::string& name,
                int layer = 0) {
  Bytes p;
  // The high 4 bits hold the layer plus 5, so layer -2 is stored as 3. The low 4 bits hold the tag
  // count, which allows at most 15 tags.
  p.VbeS(dLat).VbeS(dLon).U8(((layer + 5) << 4) | int(tags.size()));
  for (int t : tags) p.VbeU(t);
  // A flags byte in which only 0x80, "a name follows", is ever set here.
  p.U8(name.empty() ? 0 : 0x80);
  if (!name.empty()) p.Str(name);
  return p.b;
}

// A way's bytes after its size: tags (and their values), no name, one block
// of rings given as microdegree deltas (the first node's from the tile's
// corner).
std::string WayBody(std::vector<int> tags, const std::string& values,
                    const std::vector<std::vector<std::pair<int64_t, int64_t>>>& rings,
                    bool doubleDelta = false, const std::string& name = "") {
  // A 16-bit field written with all bits set, then the layer byte: layer 0 stored as 5, with the
  // tag count below it.
  Bytes w;
  w.Short(0xFFFF).U8((5 << 4) | int(tags.size()));
  for (int t : tags) w.VbeU(t);
  w.Raw(values);
  // Only 0x80 (a name) and 0x04 (double-delta nodes) are set. Without 0x08 no block count is
  // written, so exactly one block follows.
  w.U8((name.empty() ? 0 : 0x80) | (doubleDelta ? 0x04 : 0));
  if (!name.empty()) w.Str(name);
  // The ring count, then for each ring its node count and its deltas, latitude before longitude.
  w.VbeU(rings.size());
  for (const auto& ring : rings) {
    w.VbeU(ring.size());
    for (auto [lat, lon] : ring) w.VbeS(lat).VbeS(lon);
  }
  return w.b;
}

// The way's VBE-U byte size comes first, so that a reader can bound the way or skip it.
std::string Way(const std::string& body) {
  Bytes w;
  w.VbeU(body.size()).Raw(body);
  return w.b;
}

struct ReadResult {
  bool opened = false, read = false;
  std::string why;
  FeatureBatch batch;
  MapFileReadStats stats;
};

// Opens the bytes from memory and reads the whole world at the given zoom. `why` keeps the reason
// from whichever step failed, and `opened` and `read` tell which one it was.
ReadResult ReadAll(std::string bytes, int zoom = 14, MapFileLimits limits = {},
                   const std::string& language = "") {
  ReadResult r;
  std::unique_ptr<MapFile> map =
      MapFile::Open(std::make_unique<MemoryFile>(std::move(bytes)), &r.why);
  r.opened = map != nullptr;
  if (!map) return r;
  MapFileQuery q;
  q.box = {-90, -180, 90, 180};
  q.zoom = zoom;
  q.limits = limits;
  q.language = language;
  r.read = map->Read(q, &r.batch, &r.stats, &r.why);
  return r;
}

TEST(MapFileReaderTest, ReadsAHandMadeTile) {
  HandMadeMap m;
  m.version = 5;
  // A town at the tile's corner less 1000 / 2000 microdegrees, and a peak
  // added at zoom 13 (not read at 12).
  std::string town = Poi(-1000, 2000, {0}, "Kölnbrück");
  std::string peak = Poi(-5000, 5000, {1}, "Hoher Kopf", -2);
  // The double-delta example of the format's description: deltas -8286,
  // -57, 129, -15, -129 give the nodes at -8286, -8343, -8271, -8214, -8286
  // from the corner.
  std::string road =
      Way(WayBody({0}, "", {{{-8286, 100}, {-57, 1}, {129, 1}, {-15, 1}, {-129, 1}}}, true));
  // A lake with a hole (single deltas); its tags carry values: ele 652.5,
  // name "Blausee", x=-3, y=-300, z=70000.
  Bytes values;
  // The values follow the tag ids in the order of the tags that need them: a float for ele, a
  // string for name, a byte for x (0xFD is -3), a 16-bit value for y and a 32-bit value for z.
  values.Raw(Hex("44232000")).Str("Blausee").U8(0xFD).Short(-300).Int(70000);
  // Single deltas, each ring starting from the tile's corner. The outer ring goes (-1000, 1000),
  // (-1000, 2000), (-2000, 2000), (-2000, 1000) and back; the hole goes (-1200, 1200), (-1200,
  // 1300), (-1300, 1300), (-1300, 1200) and back.
  std::string lake = Way(WayBody({1, 2, 3, 4, 5, 6}, values.b,
                                 {{{-1000, 1000}, {0, 1000}, {-1000, 0}, {0, -1000}, {1000, 0}},
                                  {{-1200, 1200}, {0, 100}, {-100, 0}, {0, -100}, {100, 0}}}));
  // The rows take the POIs and ways in list order: the town and the road at zoom 12, the peak and
  // the lake at 13, nothing at 14.
  m.tiles = {Tile({town, peak}, {road, lake}, {{1, 1}, {1, 1}, {0, 0}})};

  // At zoom 12 only the first row is read, which gives the town and the road.
  ReadResult at12 = ReadAll(m.Build(), 12);
  ASSERT_TRUE(at12.opened) << at12.why;
  ASSERT_TRUE(at12.read) << at12.why;
  EXPECT_EQ(at12.batch.features.size(), 2u) << "zoom 12 reads the first row of the zoom table";

  ReadResult r = ReadAll(m.Build(), 14);
  ASSERT_TRUE(r.read) << r.why;
  EXPECT_EQ(r.stats.tilesRead, 1);
  EXPECT_EQ(r.stats.Problems(), "");
  // The POIs come first, then the ways, each in the order of the tile.
  ASSERT_EQ(r.batch.features.size(), 4u);
  const Feature& t = r.batch.features[0];
  EXPECT_EQ(t.kind, Feature::Kind::kPoint);
  EXPECT_EQ(*t.Find("place"), "town");
  EXPECT_EQ(*t.Find("name"), "Kölnbrück");
  EXPECT_NEAR(t.parts[0][0].lat, (kTileNorth - 1000) / 1e6, 1e-12);
  EXPECT_NEAR(t.parts[0][0].lon, (kTileWest + 2000) / 1e6, 1e-12);
  EXPECT_EQ(r.batch.features[1].layer, -2);

  const Feature& rd = r.batch.features[2];
  EXPECT_EQ(rd.kind, Feature::Kind::kLine);
  ASSERT_EQ(rd.parts.size(), 1u);
  const double want[] = {-8286, -8343, -8271, -8214, -8286};
  ASSERT_EQ(rd.parts[0].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(rd.parts[0][i].lat, (kTileNorth + want[i]) / 1e6, 1e-12) << i;
    // Double delta: each longitude delta of 1 is added to the previous delta, so the nodes lie
    // 100, 101, 103, 106 and 110 µ° east of the corner, which is 100 + i(i+1)/2.
    EXPECT_NEAR(rd.parts[0][i].lon, (kTileWest + 100 + (i * (i + 1)) / 2) / 1e6, 1e-12) << i;
  }

  const Feature& lk = r.batch.features[3];
  EXPECT_EQ(lk.kind, Feature::Kind::kArea);
  ASSERT_EQ(lk.parts.size(), 2u) << "outer ring and hole";
  // The hole's first node is measured from the tile's corner, not from the outer ring, so it lies
  // 1200 µ° south of the corner. Its third node lies 1300 µ° east.
  EXPECT_NEAR(lk.parts[1][0].lat, (kTileNorth - 1200) / 1e6, 1e-12);
  EXPECT_NEAR(lk.parts[1][2].lon, (kTileWest + 1300) / 1e6, 1e-12);
  std::map<std::string, std::string> tags;
  for (const Tag& tag : lk.tags) tags[tag.key] = tag.value;
  EXPECT_EQ(tags, (std::map<std::string, std::string>{{"natural", "water"},
                                                      {"ele", "652.5"},
                                                      {"name", "Blausee"},
                                                      {"x", "-3"},
                                                      {"y", "-300"},
                                                      {"z", "70000"}}));

  // Before version 5 a "%f" is a value like any other, and nothing follows
  // the tag ids.
  HandMadeMap v3 = m;
  // The same tag table, but in version 3 the way gives only tag id 2 and no values. The reader
  // must not look for one after the tag ids.
  v3.version = 3;
  v3.tiles = {Tile({}, {Way(WayBody({2}, "", {{{-10, 10}, {-10, 10}}}))})};
  ReadResult old = ReadAll(v3.Build());
  ASSERT_TRUE(old.read) << old.why;
  ASSERT_EQ(old.batch.features.size(), 1u);
  EXPECT_EQ(*old.batch.features[0].Find("ele"), "%f");
  // Had the reader expected a float after the tag ids, it would have read into the flags and
  // damaged the tile.
  EXPECT_EQ(old.stats.tilesDamaged, 0);
}

// A country's file runs to gigabytes: offsets past 4 GB are read as such
// (the file here is sparse: its 5 GB of zeros take no room on the disk).
TEST(MapFileReaderTest, ReadsTilesPastFourGigabytes) {
  HandMadeMap m;
  m.tiles = {Tile({Poi(-10, 10, {0}, "Far")}, {})};
  std::string head, sub;
  // Five gibibytes of gap, so the sub-file starts past 2^32 and its offsets need more than 32
  // bits.
  const uint64_t gap = 5ull << 30;
  m.Build(gap, &head, &sub);
  // The process id in the name keeps parallel runs from writing the same file.
  const fs::path path =
      fs::temp_directory_path() / ("tessellor-far-" + std::to_string(getpid()) + ".map");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), std::streamsize(head.size()));
    // Seeking past the end and writing leaves a hole, so the file has its full size without the
    // gap being written.
    out.seekp(std::streamoff(head.size() + gap));
    out.write(sub.data(), std::streamsize(sub.size()));
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(fs::file_size(path), head.size() + gap + sub.size());
  std::string why;
  std::unique_ptr<MapFile> map = MapFile::Open(path, &why);
  ASSERT_TRUE(map) << why;
  EXPECT_GT(map->info().zoomIntervals[0].start, 1ull << 32);
  MapFileQuery q;
  q.box = {-90, -180, 90, 180};
  q.zoom = 14;
  FeatureBatch b;
  MapFileReadStats stats;
  EXPECT_TRUE(map->Read(q, &b, &stats, &why)) << why;
  ASSERT_EQ(b.features.size(), 1u);
  EXPECT_EQ(*b.features[0].Find("name"), "Far");
  map.reset();
  fs::remove(path);
}

TEST(MapFileReaderTest, DebugSignaturesAreCheckedAndSkipped) {
  HandMadeMap m;
  m.debug = true;
  // Signatures are padded with spaces to 32 bytes.
  auto sig = [](const std::string& s) { return s + std::string(32 - s.size(), ' '); };
  Bytes t;
  // The tile signature comes before the zoom table, whose first row adds one POI and one way at
  // zoom 12.
  t.Raw(sig("###TileStart8558,5551###")).VbeU(1).VbeU(1).VbeU(0).VbeU(0).VbeU(0).VbeU(0);
  // The POI signature lies inside the POI bytes, so the first-way offset counts it.
  std::string poi = sig("***POIStart42***") + Poi(-10, 10, {0}, "A");
  t.VbeU(poi.size()).Raw(poi);
  // The way signature comes before the way's size.
  t.Raw(sig("---WayStart7---")).Raw(Way(WayBody({0}, "", {{{-10, 10}, {-5, 5}}})));
  m.tiles = {t.b};
  ReadResult r = ReadAll(m.Build());
  ASSERT_TRUE(r.read) << r.why;
  EXPECT_EQ(r.stats.tilesDamaged, 0) << r.stats.Problems();
  EXPECT_EQ(r.batch.features.size(), 2u);

  // A way whose signature is missing damages its tile.
  std::string broken = t.b;
  // Only the first three characters change, so the sizes still hold and only the signature check
  // can notice the change.
  broken.replace(broken.find("---WayStart"), 3, "xxx");
  m.tiles = {broken};
  r = ReadAll(m.Build());
  EXPECT_EQ(r.stats.tilesDamaged, 1);
  // The POI before the broken way was sound, yet it is dropped too: a damaged tile is left out
  // entirely.
  EXPECT_TRUE(r.batch.features.empty()) << "a damaged tile is left out whole";
}

TEST(MapFileReaderTest, AWayStoredWholeInTwoTilesComesOnce) {
  // From 8.06 to 8.07 E, across the edge of tiles 8558 and 8559 (8.063964 E).
  const int64_t west2 = 8063964;
  // The first longitude delta is taken from each tile's own corner, so the way starts at 8.06 E in
  // both tiles. It ends 10000 µ° further east, at 8.07 E. Both tiles lie in one row and share
  // their north edge.
  auto road = [](int tag, int64_t corner) {
    return Way(WayBody({tag}, "", {{{-500, 8060000 - corner}, {0, 10000}}}));
  };
  HandMadeMap m;
  m.twoTiles = true;
  m.tiles = {Tile({}, {road(0, kTileWest)}), Tile({}, {road(0, west2)})};
  ReadResult r = ReadAll(m.Build());
  ASSERT_TRUE(r.read) << r.why;
  EXPECT_EQ(r.stats.tilesRead, 2);
  ASSERT_EQ(r.batch.features.size(), 1u);
  // Corner plus delta is exactly 8060000 µ°, so the longitude comes out as 8.06 exactly.
  EXPECT_DOUBLE_EQ(r.batch.features[0].parts[0][0].lon, 8.06);
  // Another way along the same nodes is another feature.
  m.tiles = {Tile({}, {road(0, kTileWest)}), Tile({}, {road(1, west2)})};
  EXPECT_EQ(ReadAll(m.Build()).batch.features.size(), 2u);

  // Thousands of ways, each in both tiles: each once.
  std::vector<std::string> left, right;
  // Each way differs from the others in its latitude and its last longitude by i, and is stored in
  // both tiles, so every one of the 5000 pairs must be matched.
  for (int i = 0; i < 5000; ++i) {
    auto way = [i](int64_t corner) {
      return Way(WayBody({0}, "", {{{-i, 8060000 - corner}, {-1, 10000 + i}}}));
    };
    left.push_back(way(kTileWest));
    right.push_back(way(west2));
  }
  m.tiles = {Tile({}, left), Tile({}, right)};
  ReadResult many = ReadAll(m.Build());
  EXPECT_EQ(many.stats.tilesRead, 2);
  EXPECT_EQ(many.batch.features.size(), 5000u);
}

TEST(MapFileReaderTest, WaterFlagsBecomeSeaWithinTheBounds) {
  HandMadeMap m;
  m.twoTiles = true;
  // The first tile is empty and not water. The second has data but no features, and is flagged as
  // water.
  m.tiles = {"", Tile({}, {})};
  m.water = {false, true};
  ReadResult r = ReadAll(m.Build());
  ASSERT_TRUE(r.read) << r.why;
  EXPECT_EQ(r.stats.seaTiles, 1);
  ASSERT_EQ(r.batch.sea.size(), 1u);
  const GeoBox& sea = r.batch.sea[0];
  // Tile 8559: from its west edge to the file's east bound.
  EXPECT_NEAR(sea.west, 8.06396484375, 1e-9);
  EXPECT_NEAR(sea.east, 8.08, 1e-9);
  EXPECT_NEAR(sea.north, 50.077, 1e-9);
  EXPECT_NEAR(sea.south, 50.065, 1e-9);
  ASSERT_EQ(r.batch.coverage.size(), 1u);
  // The coverage is the bounds, so it starts at 8.043 E, not at the first tile's edge.
  EXPECT_NEAR(r.batch.coverage[0].west, 8.043, 1e-9);
}

// Damaged tiles: each is left out with its reason, the others are read.
TEST(MapFileReaderTest, DamagedTilesAreLeftOutWithTheirReason) {
  const std::string good = Tile({Poi(-10, 10, {0}, "Good")}, {});
  // 2^31 is far more than any tile here holds, so a count this large must be refused rather than
  // looped over or allocated.
  const uint64_t big = 1ull << 31;
  // A way with one tag, id 0, followed by the given bytes from its flags byte on.
  auto wayWith = [](const std::string& afterTags) {
    Bytes w;
    w.Short(0xFFFF).U8((5 << 4) | 1).VbeU(0).Raw(afterTags);
    return Way(w.b);
  };
  struct Case {
    const char* name;
    std::string tile;
    const char* reason;  // part of the reason given
  };
  // In each case the first tile is damaged in one way, and the reason must contain the given text.
  // "2^31 rings" gives one block of 2^31 rings. "Way off the globe" moves the second node 2^33 µ°
  // south. The POI off the globe lies 200 degrees south of the corner.
  const Case cases[] = {
      {"POI count of 2^31", Tile({Poi(-1, 1, {0}, "")}, {}, {{big, 0}, {0, 0}, {0, 0}}),
       "zoom table"},
      {"way count of 2^31", Tile({}, {}, {{0, big}, {0, 0}, {0, 0}}), "zoom table"},
      {"zoom table cut short", Bytes().VbeU(1).b, "zoom table"},
      {"first way offset past the end",
       Bytes().VbeU(0).VbeU(0).VbeU(0).VbeU(0).VbeU(0).VbeU(0).VbeU(big).b, "first way offset"},
      {"POIs running into the ways",
       Bytes().VbeU(1).VbeU(0).VbeU(0).VbeU(0).VbeU(0).VbeU(0).VbeU(1).Raw(Poi(-1, 1, {0}, "x")).b,
       "run into"},
      {"tag id past the table", Tile({Poi(-1, 1, {7}, "")}, {}), "tag table"},
      {"string of 2^31 bytes", Tile({Bytes().VbeS(-1).VbeS(1).U8(0x50).U8(0x80).VbeU(big).b}, {}),
       "cut short"},
      {"number with six bytes", Tile({Hex("808080808001") + Hex("00")}, {}), "cut short"},
      {"way size past the tile", Tile({}, {Bytes().VbeU(big).b}), "way size"},
      {"node count of 2^31", Tile({}, {wayWith(Bytes().U8(0).VbeU(1).VbeU(big).b)}), "nodes"},
      {"2^31 blocks", Tile({}, {wayWith(Bytes().U8(0x08).VbeU(big).b)}), "blocks"},
      {"2^31 rings", Tile({}, {wayWith(Bytes().U8(0x08).VbeU(1).VbeU(big).b)}), "coordinate"},
      {"way nodes cut short",
       Tile({}, {wayWith(Bytes().U8(0).VbeU(1).VbeU(2).VbeS(1).VbeS(1).VbeS(100000).b)}),
       "cut short"},
      {"more nodes than bytes",
       Tile({}, {wayWith(Bytes().U8(0).VbeU(1).VbeU(3).VbeS(1).VbeS(1).b)}), "past its data"},
      {"way off the globe",
       Tile({},
            {wayWith(Bytes().U8(0).VbeU(1).VbeU(2).VbeS(-1).VbeS(1).VbeS(-(1ll << 33)).VbeS(0).b)}),
       "outside the globe"},
      {"POI off the globe", Tile({Poi(200000000, 1, {0}, "")}, {}), "outside the globe"},
  };
  for (const Case& c : cases) {
    HandMadeMap m;
    m.twoTiles = true;
    m.tiles = {c.tile, good};
    auto t0 = Clock::now();
    ReadResult r = ReadAll(m.Build());
    // Whatever a count claims, the read must end quickly.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << c.name;
    ASSERT_TRUE(r.opened) << c.name << ": " << r.why;
    EXPECT_TRUE(r.read) << c.name << ": " << r.why;
    EXPECT_EQ(r.stats.tilesDamaged, 1) << c.name;
    EXPECT_EQ(r.stats.tilesRead, 1) << c.name;
    // The reason names the tile as zoom/x/y.
    EXPECT_NE(r.stats.Problems().find("tile 14/8558/5551: "), std::string::npos)
        << c.name << ": " << r.stats.Problems();
    EXPECT_NE(r.stats.damage.find(c.reason), std::string::npos) << c.name << ": " << r.stats.damage;
    // The second tile, which is sound, is still read.
    ASSERT_EQ(r.batch.features.size(), 1u) << c.name;
    EXPECT_EQ(*r.batch.features[0].Find("name"), "Good") << c.name;
  }
}

// Damaged or foreign headers: the file is refused, with the reason.
TEST(MapFileReaderTest, RefusesDamagedAndForeignHeaders) {
  HandMadeMap m;
  m.tiles = {Tile({Poi(-10, 10, {0}, "A name long enough for an index signature")}, {})};
  const std::string file = m.Build();
  // A copy of the sound file with `bytes` written over it at `at`, keeping its length.
  auto with = [&file](size_t at, const std::string& bytes) {
    std::string f = file;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  // Where the fields are: the header size at 20, the version at 24, the
  // file size at 28, the bounds at 44; the zoom interval is the header's
  // last 19 bytes.
  const size_t headerSize = (size_t(uint8_t(file[22])) << 8) | uint8_t(file[23]);
  // The zoom interval is the base, minimum and maximum zoom (3 bytes), the sub-file's start (8)
  // and its size (8), which is 19 bytes. So interval − 1 is the interval count, interval + 3 the
  // start and interval + 11 the size.
  const size_t interval = 24 + headerSize - 19;
  // The flags follow the projection, "Mercator" at 62 (its length first).
  ASSERT_EQ(file.substr(63, 8), "Mercator");
  const size_t flags = 71;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  HandMadeMap v2 = m, v6 = m, utm = m;
  v2.version = 2;
  v6.version = 6;
  utm.projection = "UTM";
  // Each case changes or cuts the sound file in one place. "Bounds beyond the pole" makes the
  // south bound 0x10000000 µ°, about 268 degrees. Offset interval + 19 + 4 lies in the first index
  // entry's low bytes, so that entry no longer points just past the index.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"a PNG", Hex("89504e470d0a1a0a0000000d49484452") + std::string(100, '\0'), "not a map file"},
      {"text", std::string(200, 'x'), "not a map file"},
      {"magic only", "mapsforge binary OSM", "too short"},
      {"header size 2^31", with(20, Hex("80000000")), "header size"},
      {"header size past the end", with(20, Hex("00010000")), "cut short"},
      {"cut inside the header", file.substr(0, 60), "cut short"},
      {"cut inside the tiles", file.substr(0, file.size() - 3), "cut short"},
      {"longer than it says", file + "x", "the file has"},
      {"version 2", v2.Build(), "version 2"},
      {"version 6", v6.Build(), "version 6"},
      {"another projection", utm.Build(), "projection"},
      {"bounds beyond the pole", with(44, Hex("10000000")), "bounds"},
      {"sub-file past the end", with(interval + 3, Hex("0000000100000000")), "outside the file"},
      {"sub-file longer than the file", with(interval + 11, Hex("0000000100000000")),
       "outside the file"},
      {"zoom 31", with(interval, Hex("1f")), "zoom levels"},
      {"no zoom interval", with(interval - 1, Hex("00")), "no zoom"},
      {"index not where the bounds put it", with(interval + 19 + 4, Hex("09")), "tile index"},
      {"debug flag, no index signature", with(flags, Hex("80")), "signature"},
  };
  for (const Case& c : cases) {
    auto t0 = Clock::now();
    ReadResult r = ReadAll(c.bytes);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << c.name;
    EXPECT_FALSE(r.opened) << c.name;
    EXPECT_NE(r.why.find(c.reason), std::string::npos) << c.name << ": " << r.why;
  }
  // The unchanged file must open, so each refusal above comes from its own change.
  EXPECT_TRUE(ReadAll(file).opened) << "the file the cases were made from is sound";
}

// ------------------------------------------------------------ the fixtures

struct Expected {
  std::string kind;
  std::map<std::string, std::string> tags;
  std::vector<std::vector<GeoPoint>> rings;  // a point: one ring of one
};

// The features the fixtures were written from, with their coordinates.
std::vector<Expected> Synthetic(GeoBox* bounds) {
  std::ifstream in(Fixture("synthetic.json"));
  nlohmann::json j = nlohmann::json::parse(in);
  *bounds = {j["bounds"]["south"], j["bounds"]["west"], j["bounds"]["north"], j["bounds"]["east"]};
  auto ring = [](const nlohmann::json& pts) {
    std::vector<GeoPoint> r;
    for (const auto& p : pts) r.push_back({p[0].get<double>(), p[1].get<double>()});
    return r;
  };
  std::vector<Expected> out;
  for (const auto& f : j["features"]) {
    Expected e;
    e.kind = f["kind"];
    for (auto it = f["tags"].begin(); it != f["tags"].end(); ++it) e.tags[it.key()] = it.value();
    // A point becomes one ring of one node. An area gives its outer ring first, then its holes, so
    // rings[0] is always the outer ring.
    if (f.contains("lat")) e.rings.push_back({{f["lat"].get<double>(), f["lon"].get<double>()}});
    if (f.contains("points")) e.rings.push_back(ring(f["points"]));
    if (f.contains("outer")) e.rings.push_back(ring(f["outer"]));
    if (f.contains("inners"))
      for (const auto& r : f["inners"]) e.rings.push_back(ring(r));
    out.push_back(std::move(e));
  }
  return out;
}

std::unique_ptr<MapFile> OpenFixture(const char* name) {
  std::string why;
  // EXPECT rather than ASSERT, so the name and the reason are reported, and the null result still
  // reaches the caller's ASSERT.
  std::unique_ptr<MapFile> map = MapFile::Open(Fixture(name), &why);
  EXPECT_TRUE(map) << name << ": " << why;
  return map;
}

// By default the whole world. Any problem in the read fails the test, since the fixtures are
// sound.
FeatureBatch ReadFixture(MapFile& map, int zoom, GeoBox box = {-90, -180, 90, 180},
                         const std::string& language = "") {
  MapFileQuery q;
  q.box = box;
  q.zoom = zoom;
  q.language = language;
  FeatureBatch batch;
  MapFileReadStats stats;
  std::string why;
  EXPECT_TRUE(map.Read(q, &batch, &stats, &why)) << why;
  EXPECT_EQ(stats.Problems(), "");
  return batch;
}

bool Near(GeoPoint a, GeoPoint b) {
  return std::fabs(a.lat - b.lat) <= kTolerance && std::fabs(a.lon - b.lon) <= kTolerance;
}

// Whether p lies on the polyline (within the tolerance).
bool OnLine(GeoPoint p, const std::vector<GeoPoint>& line) {
  // Projects p onto each segment, clamps the projection to the segment's ends and compares p with
  // that nearest point. A segment of length zero is compared at its start. For example, with a
  // from 0,0 to 0,2 (lat, lon), the point 0.0000005, 1 gives t = 0.5 and is on the line.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const GeoPoint a = line[i], b = line[i + 1];
    double dx = b.lon - a.lon, dy = b.lat - a.lat;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.lon - a.lon) * dx + (p.lat - a.lat) * dy) / len2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    if (Near(p, {a.lat + t * dy, a.lon + t * dx})) return true;
  }
  return false;
}

// Edges count as inside.
bool Inside(GeoPoint p, const GeoBox& b) {
  return p.lat >= b.south && p.lat <= b.north && p.lon >= b.west && p.lon <= b.east;
}

// The name or, without one, the first tag the mapping keeps, identifies an
// expected feature among those read.
bool Same(const Feature& f, const Expected& e) {
  // Every key of this list that the expected feature has must match. Keys it lacks are not
  // checked. Then the house number must be absent from both or present and equal in both.
  for (const char* key : {"name", "highway", "railway", "waterway", "boundary", "contour",
                          "building", "landuse", "natural", "leisure", "place"}) {
    auto it = e.tags.find(key);
    if (it == e.tags.end()) continue;
    const std::string* v = f.Find(key);
    if (!v || *v != it->second) return false;
  }
  const std::string* house = f.Find("addr:housenumber");
  auto h = e.tags.find("addr:housenumber");
  return (h == e.tags.end()) == (house == nullptr) && (!house || *house == h->second);
}

// Every node of every expected feature inside the bounds is a node of a
// feature read with its tags (ways come cut at tile edges, so no feature is
// expected whole).
TEST(MapFileFixturesTest, FeaturesLandWhereTheyWereWritten) {
  GeoBox bounds;
  const std::vector<Expected> expected = Synthetic(&bounds);
  for (const char* name :
       {"synthetic-v3.map", "synthetic-v4.map", "synthetic-v5.map", "synthetic-debug.map"}) {
    std::unique_ptr<MapFile> map = OpenFixture(name);
    ASSERT_TRUE(map);
    EXPECT_NEAR(map->info().bounds.south, bounds.south, 1e-6) << name;
    EXPECT_NEAR(map->info().bounds.east, bounds.east, 1e-6) << name;
    // At zoom 17 everything is there.
    FeatureBatch batch = ReadFixture(*map, 17);
    ASSERT_EQ(batch.coverage.size(), 1u);
    int nodes = 0;
    for (const Expected& e : expected) {
      for (const auto& ring : e.rings) {
        for (const GeoPoint& p : ring) {
          // Nodes beyond the bounds are not counted, since the file need not hold them.
          if (!Inside(p, bounds)) continue;
          ++nodes;
          bool found = false;
          for (const Feature& f : batch.features) {
            if (!Same(f, e)) continue;
            for (const auto& part : f.parts)
              for (const GeoPoint& q : part) found = found || Near(p, q);
          }
          EXPECT_TRUE(found) << name << ": " << e.kind << " " << e.tags.begin()->first << "="
                             << e.tags.begin()->second << " has no node at " << p.lat << " "
                             << p.lon;
        }
      }
    }
    // Many nodes are checked, so an empty expectation cannot pass unnoticed.
    EXPECT_GT(nodes, 80) << name;
    // A way leaving the bounds is kept to the edge of the tiles holding it
    // (the drawing clips to the coverage), and no further.
    const MapFileZoomInterval& z = map->info().zoomIntervals.back();
    // The interval's whole tile grid with a margin of 0.001 degrees. Its south edge is the north
    // edge of the row below the bottom row.
    const GeoBox tiles{MapFileTileNorth(z.bottom + 1, z.baseZoom) - 0.001,
                       MapFileTileWest(z.left, z.baseZoom) - 0.001,
                       MapFileTileNorth(z.top, z.baseZoom) + 0.001,
                       MapFileTileWest(z.right + 1, z.baseZoom) + 0.001};
    bool beyond = false;
    for (const Feature& f : batch.features)
      for (const auto& part : f.parts)
        for (const GeoPoint& p : part) {
          EXPECT_TRUE(Inside(p, tiles)) << name << " " << p.lat << " " << p.lon;
          beyond = beyond || !Inside(p, bounds);
        }
    // At least one node beyond the bounds shows that ways are not clipped at the bounds.
    EXPECT_TRUE(beyond) << name << ": the road leaving the bounds";
  }
}

const Feature* FindNamed(const FeatureBatch& b, const std::string& name,
                         Feature::Kind kind = Feature::Kind::kPoint) {
  for (const Feature& f : b.features)
    if (f.kind == kind && f.Find("name") && *f.Find("name") == name) return &f;
  return nullptr;
}

TEST(MapFileFixturesTest, NamesInTheirScriptsAndLanguages) {
  std::unique_ptr<MapFile> v3 = OpenFixture("synthetic-v3.map");
  std::unique_ptr<MapFile> v4 = OpenFixture("synthetic-v4.map");
  ASSERT_TRUE(v3 && v4);
  EXPECT_EQ(v4->info().version, 4);
  EXPECT_EQ(v4->info().languages, "en,ru");
  EXPECT_NE(v4->info().comment.find("Synthetic"), std::string::npos);
  EXPECT_TRUE(v4->info().hasStartPosition);
  EXPECT_NEAR(v4->info().startPosition.lat, 50.075, 1e-6);
  EXPECT_EQ(v4->info().startZoom, 13);
  // Both versions must give the default names in Latin, Cyrillic and Greek scripts.
  for (MapFile* map : {v3.get(), v4.get()}) {
    FeatureBatch b = ReadFixture(*map, 17);
    for (const char* name : {"Kölnbrück", "Берёзово", "Άγιος Νικόλαος"})
      EXPECT_TRUE(FindNamed(b, name)) << name << " in version " << map->info().version;
    EXPECT_TRUE(FindNamed(b, "улица Ленина", Feature::Kind::kLine));
    const Feature* peak = FindNamed(b, "Hoher Kopf");
    ASSERT_TRUE(peak);
    EXPECT_EQ(*peak->Find("ele"), "812");
    const Feature* hall = FindNamed(b, "Rathaus", Feature::Kind::kArea);
    ASSERT_TRUE(hall);
    EXPECT_EQ(*hall->Find("addr:housenumber"), "1");
    const Feature* road = FindNamed(b, "Hauptstraße", Feature::Kind::kLine);
    ASSERT_TRUE(road);
    EXPECT_EQ(*road->Find("ref"), "B 9");
  }
  // Version 4 keeps names in several languages: asked for one, it comes;
  // one the place has not, the default name.
  FeatureBatch en = ReadFixture(*v4, 17, {-90, -180, 90, 180}, "en");
  EXPECT_TRUE(FindNamed(en, "Cologne Bridge"));
  EXPECT_TRUE(FindNamed(en, "Beryozovo"));
  FeatureBatch ru = ReadFixture(*v4, 17, {-90, -180, 90, 180}, "ru");
  EXPECT_TRUE(FindNamed(ru, "Кёльнбрюк"));
  EXPECT_TRUE(FindNamed(ru, "Берёзово"));
  FeatureBatch fr = ReadFixture(*v4, 17, {-90, -180, 90, 180}, "fr");
  // French is asked for, but only "en,ru" are listed, so the default name comes.
  EXPECT_TRUE(FindNamed(fr, "Kölnbrück")) << "French is not among the file's languages";
  // Label positions, where the writer put them: the town hall's centre.
  for (const Feature& f : ReadFixture(*v4, 17).features)
    if (f.Find("name") && *f.Find("name") == "Rathaus") {
      ASSERT_TRUE(f.hasLabelPosition);
      EXPECT_NEAR(f.labelPosition.lat, 50.07315, kTolerance);
      EXPECT_NEAR(f.labelPosition.lon, 8.0612, kTolerance);
    }
}

TEST(MapFileFixturesTest, TheLakeKeepsItsHole) {
  GeoBox bounds;
  std::vector<Expected> expected = Synthetic(&bounds);
  std::unique_ptr<MapFile> map = OpenFixture("synthetic-v3.map");
  ASSERT_TRUE(map);
  for (const char* name : {"Blausee", "Stadtwald"}) {
    const Expected* e = nullptr;
    for (const Expected& x : expected)
      if (x.tags.count("name") && x.tags.at("name") == name) e = &x;
    ASSERT_TRUE(e && e->rings.size() == 2) << name;
    // Where the writer keeps one whole in a tile (not cut at a tile's edge),
    // it comes with its hole.
    FeatureBatch b;
    const Feature* f = nullptr;
    // The loop stops as soon as a match is found, so `b` is not replaced while `f` points into it.
    for (int zoom = 8; zoom <= 17 && !f; ++zoom) {
      b = ReadFixture(*map, zoom);
      for (const Feature& x : b.features)
        if (x.kind == Feature::Kind::kArea && x.parts.size() == 2 && x.Find("name") &&
            *x.Find("name") == name)
          f = &x;
    }
    ASSERT_TRUE(f) << name << " never comes with its hole";
    for (size_t r = 0; r < 2; ++r)
      for (const GeoPoint& p : e->rings[r]) {
        bool found = false;
        // Each expected node must be near some node of the same ring of the feature read.
        for (const GeoPoint& q : f->parts[r]) found = found || Near(p, q);
        EXPECT_TRUE(found) << name << (r ? " hole " : " outer ") << p.lat << " " << p.lon;
      }
  }
}

TEST(MapFileFixturesTest, ContourHeightsComeWithTagValues) {
  GeoBox bounds;
  std::vector<Expected> expected = Synthetic(&bounds);
  std::unique_ptr<MapFile> v5 = OpenFixture("synthetic-v5.map");
  std::unique_ptr<MapFile> v3 = OpenFixture("synthetic-v3.map");
  ASSERT_TRUE(v5 && v3);
  EXPECT_EQ(v5->info().version, 5);
  FeatureBatch b5 = ReadFixture(*v5, 14);
  int contours = 0;
  std::set<std::string> heights;
  for (const Feature& f : b5.features) {
    if (!f.Find("contour")) continue;
    ++contours;
    const std::string* ele = f.Find("ele");
    ASSERT_TRUE(ele) << "a contour line without its height";
    // The height is the one written for a contour this piece runs along
    // (pieces cut at a tile's edge run along it too).
    bool matched = false;
    for (const Expected& e : expected) {
      // Only expected contours of the same height are compared with this piece.
      if (!e.tags.count("contour") || e.tags.at("ele") != *ele) continue;
      heights.insert(*ele);
      // Nodes added where a tile cuts a contour lie on the written line, so on-the-line is checked
      // rather than node-for-node.
      for (const GeoPoint& q : f.parts[0]) matched = matched || OnLine(q, e.rings[0]);
    }
    EXPECT_TRUE(matched) << "ele=" << *ele << " at " << f.parts[0][0].lat << " "
                         << f.parts[0][0].lon;
  }
  EXPECT_GT(contours, 4);
  size_t written = 0;
  for (const Expected& e : expected) written += e.tags.count("contour");
  // The number of distinct heights matched must equal the number of contour lines written.
  EXPECT_EQ(heights.size(), written) << "every contour line comes with its height";
  for (const Feature& f : ReadFixture(*v3, 14).features)
    if (f.Find("contour")) {
      // In version 3, "ele=%f" is no placeholder, so the writer gives contours no height tag.
      EXPECT_FALSE(f.Find("ele")) << "a version 3 file has no heights";
    }
}

TEST(MapFileFixturesTest, TheDebugFileReadsAsThePlainOne) {
  std::unique_ptr<MapFile> plain = OpenFixture("synthetic-v3.map");
  std::unique_ptr<MapFile> debug = OpenFixture("synthetic-debug.map");
  ASSERT_TRUE(plain && debug);
  EXPECT_FALSE(plain->info().debug);
  EXPECT_TRUE(debug->info().debug);
  // The zooms reach across the intervals, so signatures are skipped in every sub-file.
  for (int zoom : {7, 11, 14, 17}) {
    FeatureBatch a = ReadFixture(*plain, zoom), b = ReadFixture(*debug, zoom);
    ASSERT_EQ(a.features.size(), b.features.size()) << zoom;
    // Both files must give the same features in the same order: compared by tag count, ring sizes
    // and first node.
    for (size_t i = 0; i < a.features.size(); ++i) {
      EXPECT_EQ(a.features[i].tags.size(), b.features[i].tags.size());
      ASSERT_EQ(a.features[i].parts.size(), b.features[i].parts.size());
      for (size_t k = 0; k < a.features[i].parts.size(); ++k)
        ASSERT_EQ(a.features[i].parts[k].size(), b.features[i].parts[k].size());
      EXPECT_TRUE(Near(a.features[i].parts[0][0], b.features[i].parts[0][0]));
    }
  }
}

TEST(MapFileFixturesTest, ZoomAndBoxChooseWhatIsRead) {
  std::unique_ptr<MapFile> map = OpenFixture("synthetic-v3.map");
  ASSERT_TRUE(map);
  // Buildings appear from zoom 15, hamlets from 13, the motorway from 5.
  auto has = [](const FeatureBatch& b, const char* key, const char* value) {
    for (const Feature& f : b.features)
      if (f.Find(key) && *f.Find(key) == value) return true;
    return false;
  };
  FeatureBatch z6 = ReadFixture(*map, 6), z12 = ReadFixture(*map, 12), z16 = ReadFixture(*map, 16);
  EXPECT_TRUE(has(z6, "highway", "motorway"));
  EXPECT_FALSE(has(z6, "highway", "residential"));
  EXPECT_FALSE(has(z12, "building", "yes"));
  EXPECT_FALSE(has(z12, "place", "hamlet"));
  EXPECT_TRUE(has(z16, "building", "yes"));
  EXPECT_TRUE(has(z16, "place", "hamlet"));
  EXPECT_GT(z16.features.size(), z12.features.size());

  // A box around the town: the town, not the hamlet 6 km away; every feature
  // touches the box; the coverage is the box.
  GeoBox box{50.07, 8.05, 50.08, 8.07};
  FeatureBatch town = ReadFixture(*map, 16, box);
  EXPECT_TRUE(FindNamed(town, "Kölnbrück"));
  EXPECT_FALSE(FindNamed(town, "Άγιος Νικόλαος"));
  for (const Feature& f : town.features) {
    // The box starts inverted, so the first point sets all four sides.
    GeoBox fb{90, 180, -90, -180};
    for (const auto& part : f.parts)
      for (const GeoPoint& p : part)
        fb = {std::min(fb.south, p.lat), std::min(fb.west, p.lon), std::max(fb.north, p.lat),
              std::max(fb.east, p.lon)};
    EXPECT_TRUE(fb.Intersects(box));
  }
  ASSERT_EQ(town.coverage.size(), 1u);
  // The box lies within the bounds, so the coverage is the box itself.
  EXPECT_DOUBLE_EQ(town.coverage[0].west, 8.05);
  EXPECT_DOUBLE_EQ(town.coverage[0].north, 50.08);

  // Beyond the bounds: nothing, not even coverage; astride them, the part
  // within.
  EXPECT_TRUE(ReadFixture(*map, 14, {51, 8, 52, 9}).features.empty());
  EXPECT_TRUE(ReadFixture(*map, 14, {51, 8, 52, 9}).coverage.empty());
  FeatureBatch astride = ReadFixture(*map, 14, {49.9, 7.9, 50.03, 8.07});
  ASSERT_EQ(astride.coverage.size(), 1u);
  // South and west come from the file's bounds, north from the box.
  EXPECT_DOUBLE_EQ(astride.coverage[0].south, 50.0);
  EXPECT_DOUBLE_EQ(astride.coverage[0].west, 8.0);
  EXPECT_DOUBLE_EQ(astride.coverage[0].north, 50.03);
  EXPECT_FALSE(astride.features.empty());
}

// What the writer's project's own reader found in a fixture (one JSON object
// a line: the header, then each tile with data or the water flag).
struct Reference {
  nlohmann::json header;
  std::vector<nlohmann::json> tiles;
};

Reference ReadReference(const std::string& name) {
  std::ifstream in(Fixture(("read-by-mapsforge/" + name + ".jsonl").c_str()));
  Reference r;
  std::string line;
  // The first line is the header. Each following non-empty line is one tile.
  if (std::getline(in, line)) r.header = nlohmann::json::parse(line);
  while (std::getline(in, line))
    if (!line.empty()) r.tiles.push_back(nlohmann::json::parse(line));
  return r;
}

using TagList = std::vector<std::pair<std::string, std::string>>;

// A POI or a way data block, as either reader gives it.
struct Item {
  bool poi = false;
  int layer = 0;
  TagList tags;  // sorted
  std::vector<std::vector<GeoPoint>> rings;
  bool hasLabel = false;
  GeoPoint label;
};

Item ItemOf(const Feature& f) {
  Item i;
  i.poi = f.kind == Feature::Kind::kPoint;
  i.layer = f.layer;
  for (const Tag& t : f.tags) i.tags.emplace_back(t.key, t.value);
  // Sorted so that tag order does not matter in the comparison.
  std::sort(i.tags.begin(), i.tags.end());
  i.rings = f.parts;
  i.hasLabel = f.hasLabelPosition;
  i.label = f.labelPosition;
  return i;
}

Item ItemOf(const nlohmann::json& j, bool poi) {
  Item i;
  i.poi = poi;
  i.layer = j["layer"].get<int>() - 5;  // stored as OSM's layer + 5
  for (const auto& t : j["tags"]) i.tags.emplace_back(t[0], t[1]);
  std::sort(i.tags.begin(), i.tags.end());
  auto point = [](const nlohmann::json& p) { return GeoPoint{p[0], p[1]}; };
  if (poi) {
    i.rings = {{point(j["at"])}};
  } else {
    // Each block of the reference becomes one ring of the item.
    for (const auto& block : j["blocks"]) {
      i.rings.emplace_back();
      for (const auto& p : block) i.rings.back().push_back(point(p));
    }
    i.hasLabel = !j["label"].is_null();
    if (i.hasLabel) i.label = point(j["label"]);
  }
  return i;
}

bool SameItem(const Item& a, const Item& b, double tolerance) {
  auto near = [tolerance](GeoPoint p, GeoPoint q) {
    return std::fabs(p.lat - q.lat) <= tolerance && std::fabs(p.lon - q.lon) <= tolerance;
  };
  // Everything must match exactly except coordinates, which only need to be within the tolerance.
  // The label is compared only when both have one.
  if (a.poi != b.poi || a.layer != b.layer || a.tags != b.tags || a.hasLabel != b.hasLabel ||
      a.rings.size() != b.rings.size() || (a.hasLabel && !near(a.label, b.label)))
    return false;
  for (size_t r = 0; r < a.rings.size(); ++r) {
    if (a.rings[r].size() != b.rings[r].size()) return false;
    for (size_t k = 0; k < a.rings[r].size(); ++k)
      if (!near(a.rings[r][k], b.rings[r][k])) return false;
  }
  return true;
}

std::string Describe(const Item& i) {
  std::ostringstream s;
  // For failure messages: the kind, the layer, the first node and the tags.
  s << (i.poi ? "POI" : "way") << " layer " << i.layer << " at " << i.rings[0][0].lat << " "
    << i.rings[0][0].lon << ",";
  for (const auto& t : i.tags) s << " " << t.first << "=" << t.second;
  return s.str();
}

// Every fixture reads as the writer's project's own reader reads it: the
// header, each sub-file's POIs and ways (a way stored alike in several
// tiles once) with their layers, tags, names, rings and label positions,
// and the tiles flagged as water.
TEST(MapFileFixturesTest, ReadsWhatTheWritersOwnReaderReads) {
  for (const char* name : {"synthetic-v3", "synthetic-v4", "synthetic-v5", "synthetic-debug",
                           "synthetic-double", "somes", "somes-sea"}) {
    SCOPED_TRACE(name);
    const Reference ref = ReadReference(name);
    ASSERT_FALSE(ref.tiles.empty());
    std::unique_ptr<MapFile> map = OpenFixture((std::string(name) + ".map").c_str());
    ASSERT_TRUE(map);
    const MapFileInfo& info = map->info();
    const nlohmann::json& h = ref.header;
    EXPECT_EQ(info.version, h["version"].get<int>());
    EXPECT_NEAR(info.bounds.south, h["bounds"][0].get<double>(), 1e-7);
    EXPECT_NEAR(info.bounds.west, h["bounds"][1].get<double>(), 1e-7);
    EXPECT_NEAR(info.bounds.north, h["bounds"][2].get<double>(), 1e-7);
    EXPECT_NEAR(info.bounds.east, h["bounds"][3].get<double>(), 1e-7);
    EXPECT_EQ(info.tileSize, h["tile_size"].get<int>());
    EXPECT_EQ(info.projection, h["projection"].get<std::string>());
    EXPECT_EQ(info.debug, h["debug"].get<bool>());
    EXPECT_EQ(info.hasStartPosition, !h["start"].is_null());
    if (info.hasStartPosition) {
      // Only the longitude of the start position is compared with the reference.
      EXPECT_NEAR(info.startPosition.lon, h["start"][1].get<double>(), 1e-7);
    }
    EXPECT_EQ(info.startZoom, h["start_zoom"].is_null() ? -1 : h["start_zoom"].get<int>());
    EXPECT_EQ(info.languages, h["languages"].is_null() ? "" : h["languages"].get<std::string>());
    EXPECT_EQ(info.comment, h["comment"].is_null() ? "" : h["comment"].get<std::string>());
    EXPECT_EQ(info.createdBy, h["created_by"].get<std::string>());
    // The POI and way tag tables, each compared with its reference list entry by entry, key and
    // value.
    for (auto [table, key] : {std::pair{&info.poiTags, "poi_tags"}, {&info.wayTags, "way_tags"}}) {
      ASSERT_EQ(table->size(), h[key].size()) << key;
      for (size_t i = 0; i < table->size(); ++i) {
        EXPECT_EQ((*table)[i].key, h[key][i][0].get<std::string>());
        EXPECT_EQ((*table)[i].value, h[key][i][1].get<std::string>());
      }
    }
    ASSERT_EQ(info.zoomIntervals.size(), h["subfiles"].get<size_t>());

    for (const MapFileZoomInterval& z : info.zoomIntervals) {
      SCOPED_TRACE("zoom " + std::to_string(z.baseZoom));
      // The reference reader gives a vertex from its tile's corner in
      // doubles, so the same way from two tiles may differ in the last digit.
      std::vector<Item> want;
      int water = 0;
      for (const nlohmann::json& t : ref.tiles) {
        if (t["zoom"].get<int>() != z.baseZoom) continue;
        water += t["water"].get<bool>();
        for (const auto& p : t["pois"]) want.push_back(ItemOf(p, true));
        for (const auto& w : t["ways"]) {
          Item item = ItemOf(w, false);
          bool again = false;
          // A way seen before within twice the tolerance is the same way from another tile, since
          // each tile's copy may be off by up to a microdegree.
          for (const Item& o : want) again = again || SameItem(o, item, 2.001e-6);
          if (!again) want.push_back(std::move(item));
        }
      }
      // Everything of the sub-file is read at its highest zoom.
      MapFileQuery q;
      q.box = {-90, -180, 90, 180};
      // The interval's highest zoom picks this interval and reads every row of its zoom tables.
      q.zoom = z.maxZoom;
      FeatureBatch batch;
      MapFileReadStats stats;
      std::string why;
      ASSERT_TRUE(map->Read(q, &batch, &stats, &why)) << why;
      EXPECT_EQ(stats.Problems(), "");
      EXPECT_EQ(stats.seaTiles, water);
      std::vector<Item> got;
      for (const Feature& f : batch.features) got.push_back(ItemOf(f));
      // Compared in both directions, so nothing is missed and nothing extra is read.
      EXPECT_EQ(got.size(), want.size());
      for (const Item& w : want) {
        bool found = false;
        for (const Item& g : got) found = found || SameItem(g, w, kTolerance);
        EXPECT_TRUE(found) << "not read: " << Describe(w);
      }
      for (const Item& g : got) {
        bool found = false;
        for (const Item& w : want) found = found || SameItem(g, w, kTolerance);
        EXPECT_TRUE(found) << "read but not there: " << Describe(g);
      }
    }
  }
}

// The tiles the index flags as water come as sea, within the coverage.
TEST(MapFileFixturesTest, WaterTilesComeAsSea) {
  std::unique_ptr<MapFile> map = OpenFixture("somes-sea.map");
  ASSERT_TRUE(map);
  const Reference ref = ReadReference("somes-sea");
  MapFileQuery q;
  // Within the bounds, with edges that fall inside tiles, so the sea must be clipped to the box.
  q.box = {-41.39, 174.61, -41.11, 174.99};  // within the bounds, astride tiles
  q.zoom = 14;
  FeatureBatch batch;
  MapFileReadStats stats;
  std::string why;
  ASSERT_TRUE(map->Read(q, &batch, &stats, &why)) << why;
  ASSERT_EQ(batch.coverage.size(), 1u);
  auto inSea = [&batch](GeoPoint p) {
    for (const GeoBox& b : batch.sea)
      if (Inside(p, b)) return true;
    return false;
  };
  int water = 0, land = 0, under = 0;
  for (const nlohmann::json& t : ref.tiles) {
    if (t["zoom"].get<int>() != 14) continue;
    const int x = t["x"], y = t["y"];
    const GeoBox tile{MapFileTileNorth(y + 1, 14), MapFileTileWest(x, 14), MapFileTileNorth(y, 14),
                      MapFileTileWest(x + 1, 14)};
    // Each tile under the map is seen at a point inside both.
    if (!tile.Intersects(q.box)) continue;
    // The centre of the part of the tile inside the box, which lies in both.
    const GeoPoint seen{(std::max(tile.south, q.box.south) + std::min(tile.north, q.box.north)) / 2,
                        (std::max(tile.west, q.box.west) + std::min(tile.east, q.box.east)) / 2};
    if (t["water"].get<bool>()) {
      ++water;
      EXPECT_TRUE(inSea(seen)) << x << "/" << y;
    } else {
      ++land;
      EXPECT_FALSE(inSea(seen)) << x << "/" << y;
    }
  }
  // Every zoom 14 water tile of the file, including those beyond the box.
  for (const nlohmann::json& t : ref.tiles)
    under += t["zoom"].get<int>() == 14 && t["water"].get<bool>();
  EXPECT_GT(water, 30);
  EXPECT_GT(land, 0);
  EXPECT_EQ(stats.seaTiles, water);
  EXPECT_LT(water, under) << "some water tiles lie beyond the map";
  // Each sea box lies inside the query box.
  for (const GeoBox& b : batch.sea)
    EXPECT_TRUE(b.south >= q.box.south && b.north <= q.box.north && b.west >= q.box.west &&
                b.east <= q.box.east);
}

TEST(MapFileFixturesTest, RealDataFromSomesIsland) {
  std::unique_ptr<MapFile> map = OpenFixture("somes.map");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->info().zoomIntervals.size(), 3u);
  EXPECT_NE(map->info().createdBy.find("mapsforge"), std::string::npos);
  FeatureBatch b = ReadFixture(*map, 16);
  int coast = 0;
  bool camp = false;
  for (const Feature& f : b.features) {
    if (f.Find("natural") && *f.Find("natural") == "coastline") ++coast;
    if (f.Find("tourism") && *f.Find("tourism") == "camp_site") {
      camp = true;
      EXPECT_NEAR(f.parts[0][0].lat, -41.2579, 0.001);
      EXPECT_NEAR(f.parts[0][0].lon, 174.8655, 0.001);
    }
  }
  EXPECT_GT(coast, 0);
  EXPECT_TRUE(camp);
}

// ------------------------------------------------------------ damage, time, memory

// Counts what is read of a file.
class CountingFile : public RandomAccessFile {
 public:
  // Wraps a MemoryFile and counts every ReadAt, both the calls and the bytes asked for, whether
  // the read succeeds or not.
  explicit CountingFile(std::string bytes) : inner_(std::move(bytes)) {}
  uint64_t Size() const override { return inner_.Size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string* why) override {
    bytes_ += n;
    ++reads_;
    return inner_.ReadAt(offset, out, n, why);
  }
  uint64_t bytes_ = 0;
  int reads_ = 0;

 private:
  MemoryFile inner_;
};

TEST(MapFileDamageTest, FixturesCutShortOrChangedAreRefusedOrReadInPart) {
  const std::string file = ReadBytes(Fixture("synthetic-v3.map"));
  ASSERT_GT(file.size(), 7000u);
  std::unique_ptr<MapFile> sound = OpenFixture("synthetic-v3.map");
  ASSERT_TRUE(sound);
  const MapFileZoomInterval& z14 = sound->info().zoomIntervals.back();
  ASSERT_EQ(z14.baseZoom, 14);
  // The first byte after the zoom 14 index, where that sub-file's tiles begin.
  const size_t firstTile = size_t(z14.start + z14.indexBytes);

  // Cut short anywhere: refused, never read.
  for (size_t cut : {size_t(0), size_t(10), size_t(30), size_t(100), size_t(z14.start + 3),
                     firstTile + 10, file.size() / 2, file.size() - 1}) {
    std::string why;
    EXPECT_FALSE(MapFile::Open(std::make_unique<MemoryFile>(file.substr(0, cut)), &why)) << cut;
    EXPECT_FALSE(why.empty());
  }

  // Bytes changed in the tiles (the file size kept): each read ends, in
  // time, whole or without the tiles it damaged, with their reason.
  int reads = 0, damagedReads = 0;
  // Every 17th byte of the tiles is changed, alternately by flipping all its bits and by flipping
  // only its top bit. The header stays unchanged, so every file must still open.
  for (size_t at = firstTile; at < file.size(); at += 17) {
    {
      ++reads;
      std::string f = file;
      f[at] = char(uint8_t(f[at]) ^ (reads % 2 ? 0xFF : 0x80));
      std::string why;
      std::unique_ptr<MapFile> map = MapFile::Open(std::make_unique<MemoryFile>(f), &why);
      ASSERT_TRUE(map) << "only tiles changed, at " << at << ": " << why;
      MapFileQuery q;
      q.box = {-90, -180, 90, 180};
      q.zoom = 17;
      // The deadline of two seconds is only a safety net: each read must end within one second
      // without running out of time.
      q.deadline = Clock::now() + std::chrono::seconds(2);
      FeatureBatch b;
      MapFileReadStats stats;
      auto t0 = Clock::now();
      EXPECT_TRUE(map->Read(q, &b, &stats, &why)) << why;
      EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << at;
      EXPECT_FALSE(stats.outOfTime) << at;
      if (stats.tilesDamaged) {
        ++damagedReads;
        EXPECT_NE(stats.Problems().find("damaged"), std::string::npos);
      }
    }
  }
  // More than a third of the changes must be caught as damage. The others may change values
  // without breaking the structure.
  EXPECT_GT(damagedReads, reads / 3) << "changed bytes are noticed";

  // An index entry pointing past the sub-file loses its tile (and the one
  // before it, whose end it is), not the map.
  std::string f = file;
  // The 31st entry of the zoom 14 index, at 5 bytes per entry.
  const size_t entry = size_t(z14.start) + 5 * 30;
  f.replace(entry, 5, Hex("7fffffffff"));
  ReadResult r = ReadAll(f, 17);
  ASSERT_TRUE(r.read) << r.why;
  // One or two tiles are lost: this entry's own tile, and the tile before it, whose end this
  // entry's offset gives.
  EXPECT_GE(r.stats.tilesDamaged, 1);
  EXPECT_LE(r.stats.tilesDamaged, 2);
  EXPECT_NE(r.stats.damage.find("index entry"), std::string::npos) << r.stats.damage;
  EXPECT_GT(r.batch.features.size(), 100u);
}

TEST(MapFileDamageTest, DeadlineAndLimitsEndAReadInPart) {
  const std::string file = ReadBytes(Fixture("synthetic-v3.map"));
  ReadResult whole = ReadAll(file, 17);
  ASSERT_TRUE(whole.read);
  ASSERT_GT(whole.batch.features.size(), 100u);

  std::string why;
  std::unique_ptr<MapFile> map = MapFile::Open(std::make_unique<MemoryFile>(file), &why);
  ASSERT_TRUE(map);
  MapFileQuery q;
  q.box = {-90, -180, 90, 180};
  q.zoom = 17;
  // The deadline has already passed, so not a tile is read.
  q.deadline = Clock::now() - std::chrono::milliseconds(1);
  FeatureBatch b;
  MapFileReadStats stats;
  EXPECT_TRUE(map->Read(q, &b, &stats, &why));
  EXPECT_TRUE(stats.outOfTime);
  EXPECT_TRUE(b.features.empty());
  EXPECT_TRUE(b.coverage.empty()) << "nothing read covers nothing";
  EXPECT_NE(stats.Problems().find("out of time"), std::string::npos);

  struct Case {
    const char* name;
    MapFileLimits limits;
    const char* says;
  };
  // Each case tightens one limit and keeps the defaults for the others.
  MapFileLimits features, points, tiles, tileBytes;
  features.maxFeatures = 10;
  points.maxPoints = 50;
  tiles.maxTiles = 20;
  tileBytes.maxTileBytes = 40;
  for (const Case& c : {Case{"features", features, "10 features"}, Case{"points", points, "points"},
                        Case{"tiles", tiles, "tiles of zoom 14"},
                        Case{"tile bytes", tileBytes, "more than a tile may hold"}}) {
    ReadResult r = ReadAll(file, 17, c.limits);
    ASSERT_TRUE(r.read) << c.name;
    EXPECT_NE(r.stats.Problems().find(c.says), std::string::npos)
        << c.name << ": " << r.stats.Problems();
    EXPECT_LT(r.batch.features.size(), whole.batch.features.size()) << c.name;
    EXPECT_LE(r.batch.features.size(), c.limits.maxFeatures) << c.name;
    EXPECT_LE(r.stats.points, c.limits.maxPoints) << c.name;
  }

  // Twenty tiles are fewer than the grid under the world box, and the read then covers nothing.
  EXPECT_TRUE(ReadAll(file, 17, tiles).batch.coverage.empty()) << "no tile read covers nothing";

  // Cut halfway, the coverage ends where the rows read whole end: the file
  // is drawn above, something else below.
  MapFileLimits half;
  // Half the features, so the cut falls partway through the rows.
  half.maxFeatures = whole.batch.features.size() / 2;
  ReadResult r = ReadAll(file, 17, half);
  ASSERT_TRUE(r.stats.cut);
  ASSERT_EQ(r.batch.coverage.size(), 1u);
  const GeoBox& bounds = map->info().bounds;
  // The rows read whole begin at the top, so the coverage keeps the bounds' north edge and loses
  // some of the south.
  EXPECT_EQ(r.batch.coverage[0].north, bounds.north);
  EXPECT_GT(r.batch.coverage[0].south, bounds.south + 0.01);
  EXPECT_LT(r.batch.coverage[0].south, bounds.north - 0.01);
  // It is a tile's edge.
  const int64_t row = MapFileTileY(r.batch.coverage[0].south + 1e-9, 14);
  EXPECT_NEAR(MapFileTileNorth(row + 1, 14), r.batch.coverage[0].south, 1e-9);
}

TEST(MapFileDamageTest, ReadsOnlyTheHeaderAndTheTilesUnderTheMap) {
  const std::string file = ReadBytes(Fixture("synthetic-v3.map"));
  auto counting = std::make_unique<CountingFile>(file);
  CountingFile* c = counting.get();
  std::string why;
  std::unique_ptr<MapFile> map = MapFile::Open(std::move(counting), &why);
  ASSERT_TRUE(map) << why;
  // The header and the first entry of each of the three indexes.
  EXPECT_EQ(c->bytes_, map->info().headerBytes + 3 * 5);
  EXPECT_EQ(c->reads_, 5);

  c->bytes_ = 0;
  MapFileQuery q;
  q.box = {50.07, 8.05, 50.08, 8.07};  // about 2 x 2 tiles of zoom 14
  // Zoom 15 falls in the interval based at 14, where this box spans about two by two tiles.
  q.zoom = 15;
  FeatureBatch b;
  MapFileReadStats stats;
  ASSERT_TRUE(map->Read(q, &b, &stats, &why));
  EXPECT_LE(stats.tiles, 4);
  EXPECT_FALSE(b.features.empty());
  // Only a small part of the file is read: less than a fifth.
  EXPECT_LT(c->bytes_, file.size() / 5) << "a small map reads a small part of the file";
}

TEST(MapFileAccessTest, OpensFilesAndSaysWhyNot) {
  std::string why;
  EXPECT_FALSE(OpenRandomAccessFile(Fixture("no-such.map"), &why));
  EXPECT_FALSE(why.empty());
  // An empty name gives the fixtures' directory, which must be refused.
  EXPECT_FALSE(OpenRandomAccessFile(Fixture(""), &why)) << "a folder";
  std::unique_ptr<RandomAccessFile> f = OpenRandomAccessFile(Fixture("somes.map"), &why);
  ASSERT_TRUE(f) << why;
  EXPECT_EQ(f->Size(), fs::file_size(Fixture("somes.map")));
  char buf[20];
  ASSERT_TRUE(f->ReadAt(0, buf, 20, &why));
  EXPECT_EQ(std::string(buf, 20), "mapsforge binary OSM");
  // A read that runs 5 bytes past the end fails as a whole.
  EXPECT_FALSE(f->ReadAt(f->Size() - 5, buf, 10, &why));
  // An offset near 2^64, where offset + n wraps around, must still be refused as past the end.
  EXPECT_FALSE(f->ReadAt(~0ull - 2, buf, 10, &why));
  EXPECT_NE(why.find("past the end"), std::string::npos);
}

}  // namespace
}  // namespace tessellor
