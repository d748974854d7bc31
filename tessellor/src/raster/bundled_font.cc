// The bytes of the renderer's fonts, DejaVu Sans (0) and DejaVu Sans Bold
// (1), put into the program by the assembler from the copies the build
// checked (TESSELLOR_FONT_FILE_n, with their SHA-256 in
// TESSELLOR_FONT_SHA256_n so that a compiler cache keyed on this file's text
// sees a changed font). The assembler is left in .text, where the
// compiler's code goes.
#include <cstddef>
#include <cstdint>

#if !defined(TESSELLOR_FONT_FILE_0) || !defined(TESSELLOR_FONT_FILE_1)
#error "the build names the font files in TESSELLOR_FONT_FILE_0 and _1"
#endif

#define TESSELLOR_TEXT2(x) #x
#define TESSELLOR_TEXT(x) TESSELLOR_TEXT2(x)
// The assembler's name of a C symbol: "_" before it on 32-bit Windows.
#define TESSELLOR_ASM_NAME(name) TESSELLOR_TEXT(__USER_LABEL_PREFIX__) #name

#if defined(_WIN32)
#define TESSELLOR_READ_ONLY ".section .rdata,\"dr\"\n"
#else
#define TESSELLOR_READ_ONLY ".section .rodata\n"
#endif

#define TESSELLOR_FONT_DATA(name, file)                \
  ".balign 16\n"                                       \
  ".globl " TESSELLOR_ASM_NAME(name) "\n"              \
  TESSELLOR_ASM_NAME(name) ":\n"                       \
  ".incbin \"" file "\"\n"                             \
  ".globl " TESSELLOR_ASM_NAME(name##_end) "\n"        \
  TESSELLOR_ASM_NAME(name##_end) ":\n"                 \
  ".byte 0\n"

asm(TESSELLOR_READ_ONLY
    TESSELLOR_FONT_DATA(tessellor_font_sans, TESSELLOR_FONT_FILE_0)
    TESSELLOR_FONT_DATA(tessellor_font_sans_bold, TESSELLOR_FONT_FILE_1)
    ".text\n");

extern "C" const uint8_t tessellor_font_sans[], tessellor_font_sans_end[];
extern "C" const uint8_t tessellor_font_sans_bold[], tessellor_font_sans_bold_end[];

namespace tessellor {

// The fonts' SHA-256 as the build checked them.
const char* const kBundledFontSha256[] = {TESSELLOR_FONT_SHA256_0, TESSELLOR_FONT_SHA256_1};

const uint8_t* BundledFontData(bool bold, size_t* size) {
  const uint8_t* begin = bold ? tessellor_font_sans_bold : tessellor_font_sans;
  const uint8_t* end = bold ? tessellor_font_sans_bold_end : tessellor_font_sans_end;
  *size = static_cast<size_t>(end - begin);
  return begin;
}

}  // namespace tessellor
