// State of the loaded library as the COM plumbing needs it: the module
// handle, the counts that decide whether the library may be unloaded, and
// the one Context shared by every object of this library.
#pragma once

#include <windows.h>

#include <string>

#include "common/context.h"

namespace zemtar {

HMODULE ModuleHandle();
// Full path of the library file.
std::wstring ModulePath();

// Objects alive; DllCanUnloadNow refuses while any is.
void ObjectCreated();
void ObjectDestroyed();

// The library's Context, created on first use. May throw.
Context& ModuleContext();

}  // namespace zemtar
