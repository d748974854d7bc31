// A picture held as the OLE picture object that a picture box takes.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include "platform/platform.h"

namespace zemtar {

class Win32Picture : public Picture {
 public:
  explicit Win32Picture(Microsoft::WRL::ComPtr<IPictureDisp> p) : disp(std::move(p)) {}
  Microsoft::WRL::ComPtr<IPictureDisp> disp;  // null for the empty picture
};

}  // namespace zemtar
