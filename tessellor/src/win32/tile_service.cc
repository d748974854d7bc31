// Placeholder until the tile service lands: defaults, no tiles.
#include "win32/tile_service.h"

namespace tessellor {
namespace {
class NoTiles : public TileProvider {
 public:
  bool Get(const TileKey&, Image*) override {
    ++counts_.failed;
    return false;
  }
  TileCounts Counts() const override { return counts_; }

 private:
  TileCounts counts_;
};
}  // namespace

std::wstring DataFolder() { return L""; }
Config LoadConfig(const std::wstring&) { return Config(); }
bool SaveConfig(const std::wstring&, const Config&) { return false; }
std::unique_ptr<TileProvider> MakeTileProvider(const Config&, const std::wstring&) {
  return std::make_unique<NoTiles>();
}
int RunConfigPanel(HINSTANCE) { return 0; }

}  // namespace tessellor
