#include "settings/settings.h"

#include <cwctype>

#include "common/numeric.h"
#include "logging/logging.h"
#include "maptool/maptool.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

constexpr unsigned kIniBufferSize = 500;

// Every stored number is read leniently: a hand-edited or foreign value must
// never make the server fail to start, so out-of-range numbers become the
// nearest 16-bit value.
int16_t IniNumber(Context& ctx, const wchar_t* section, const wchar_t* key,
                  const wchar_t* def) {
  return ClampToInt16(
      ValNumber(GetIniSetting(ctx.os, ctx.IniFile, section, key, def)));
}

void Write(Context& ctx, const wchar_t* section, const wchar_t* key,
           const std::wstring& value) {
  ctx.os.ProfileWrite(section, key, value, ctx.IniFile);
}

}  // namespace

std::wstring ReadIniString(Platform& os, const std::wstring& file,
                           const std::wstring& section, const std::wstring& key,
                           const std::wstring& def) {
  return os.ProfileRead(section, key, def, kIniBufferSize, file);
}

std::wstring GetIniSetting(Platform& os, const std::wstring& file,
                           const std::wstring& section, const std::wstring& key,
                           const std::wstring& def) {
  std::wstring v = ReadIniString(os, file, section, key, def);
  // Writing the default back adds a missing key, so the file lists every
  // setting after the first start.
  if (v == def) os.ProfileWrite(section, key, def, file);
  return v;
}

bool TextToBool(const std::wstring& text) {
  std::wstring u = text;
  for (wchar_t& c : u) c = static_cast<wchar_t>(std::towupper(c));
  return u == L"TRUE" || u == L"YES" || u == L"1" || u == L"ON";
}

std::wstring BoolToText(bool value) { return value ? L"TRUE" : L"FALSE"; }

void LoadIniFile(Context& ctx) {
  LogMessage(ctx, L"I", L"Load INI file " + ctx.IniFile);
  ctx.PanelLeft = IniNumber(ctx, L"SETUP", L"LEFT", L"0");
  ctx.PanelTop = IniNumber(ctx, L"SETUP", L"TOP", L"0");
  // Read so that the key is written back; nothing acts on it.
  TextToBool(
      GetIniSetting(ctx.os, ctx.IniFile, L"SETUP", L"MINIMIZED", L"FALSE"));

  int16_t logging = IniNumber(ctx, L"SETUP", L"LOGGING", L"2");
  if (logging < 0 || logging > 2) logging = 2;
  ControlPanel& p = Panel(ctx);
  p.SetLoggingCheck(logging, false);
  p.mnuShowLogging_Click(logging);

  ctx.SaveOption = IniNumber(ctx, L"Maps", L"Save_Options", L"0");
  ctx.FolderOption = IniNumber(ctx, L"Maps", L"Folder_Options", L"0");
  std::wstring source =
      GetIniSetting(ctx.os, ctx.IniFile, L"Maps", L"Map_Source", L"Tessellor");
  if (ctx.mapTool) ctx.mapTool->SetMapSource(source);
  ctx.MapPath =
      GetIniSetting(ctx.os, ctx.IniFile, L"Maps", L"Map_Path", L"C:\\TEMP");
  ctx.MapPrefix =
      GetIniSetting(ctx.os, ctx.IniFile, L"Maps", L"Map_Prefix", L"Mymap_");
  if (ctx.mapTool) ctx.mapTool->MapFilePrefix(ctx.MapPrefix);
}

void SaveIniFile(Context& ctx) {
  // Before Initialize names the settings file there is nowhere to save to.
  if (ctx.IniFile.empty()) return;
  LogMessage(ctx, L"I", L"Save INI file " + ctx.IniFile);
  // A panel the user closed wrote its place when it closed; asking for it
  // again would bring it back on the screen.
  if (ControlPanel* p = ctx.panel.get()) {
    bool minimized = p->State() == WindowState::kMinimized;
    // A maximised panel is saved where it comes back to when restored. A
    // panel on a wide desktop can stand beyond 32767 twips; it is saved at
    // the nearest position the file can hold.
    int16_t left = minimized ? 0 : ClampToInt16(p->NormalLeft());
    int16_t top = minimized ? 0 : ClampToInt16(p->NormalTop());
    // A panel created again later stands where this one was.
    ctx.PanelLeft = left;
    ctx.PanelTop = top;
    Write(ctx, L"SETUP", L"LEFT", std::to_wstring(left));
    Write(ctx, L"SETUP", L"TOP", std::to_wstring(top));
    Write(ctx, L"SETUP", L"MINIMIZED", BoolToText(minimized));
  }
  Write(ctx, L"SETUP", L"LOGGING", std::to_wstring(ctx.LogLevel));
  Write(ctx, L"Maps", L"Save_Options", std::to_wstring(ctx.SaveOption));
  Write(ctx, L"Maps", L"Folder_Options", std::to_wstring(ctx.FolderOption));
  // Before Initialize there is no map tool: the stored source stays as it is.
  if (ctx.mapTool)
    Write(ctx, L"Maps", L"Map_Source", ctx.mapTool->GetMapSource());
  Write(ctx, L"Maps", L"Map_Path", ctx.MapPath);
  Write(ctx, L"Maps", L"Map_Prefix", ctx.MapPrefix);
}

}  // namespace zemtar
