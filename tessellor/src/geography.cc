// Placeholder until the geography reader lands: plain sea, no overlays.
#include "geography.h"

namespace tessellor {

bool Geography::Load(const std::wstring&, std::string* error) {
  if (error) *error = "geography data not available";
  return false;
}

void Geography::Draw(const Area&, int, Image* image) const {
  for (Pixel& p : image->px) p = Rgb(170, 211, 223);
}

std::wstring Geography::Attribution() const { return L""; }

void DrawGraticule(const Area&, int, Image*) {}
void DrawAttribution(const std::wstring&, int, int, Image*) {}

}  // namespace tessellor
