// The product's version, the one place it is written down: the resources of
// the library and the entry-file installer, the setup program and the
// release archive all take it from here.
#pragma once

#define ZEMTAR_VERSION_MAJOR 2
#define ZEMTAR_VERSION_MINOR 0
#define ZEMTAR_VERSION_REVISION 1
#define ZEMTAR_VERSION_TEXT "2.0.1"
