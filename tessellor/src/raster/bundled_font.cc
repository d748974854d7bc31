// The bytes of the renderer's font, DejaVu Sans, put into the program by the
// assembler from the copy the build checked (TESSELLOR_FONT_FILE, with its
// SHA-256 in TESSELLOR_FONT_SHA256 so that a compiler cache keyed on this
// file's text sees a changed font). The assembler is left in .text, where
// the compiler's code goes.
#include <cstddef>
#include <cstdint>

#ifndef TESSELLOR_FONT_FILE
#error "the build names the font file in TESSELLOR_FONT_FILE"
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

asm(TESSELLOR_READ_ONLY
    ".balign 16\n"
    ".globl " TESSELLOR_ASM_NAME(tessellor_font_sans) "\n"
    TESSELLOR_ASM_NAME(tessellor_font_sans) ":\n"
    ".incbin \"" TESSELLOR_FONT_FILE "\"\n"
    ".globl " TESSELLOR_ASM_NAME(tessellor_font_sans_end) "\n"
    TESSELLOR_ASM_NAME(tessellor_font_sans_end) ":\n"
    ".byte 0\n"
    ".text\n");

extern "C" const uint8_t tessellor_font_sans[];
extern "C" const uint8_t tessellor_font_sans_end[];

namespace tessellor {

// The font's SHA-256 as the build checked it.
const char kBundledFontSha256[] = TESSELLOR_FONT_SHA256;

const uint8_t* BundledFontData(size_t* size) {
  *size = static_cast<size_t>(tessellor_font_sans_end - tessellor_font_sans);
  return tessellor_font_sans;
}

}  // namespace tessellor
