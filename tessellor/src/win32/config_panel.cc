// The configuration panel shown when tessellor.exe starts without a request.
// What the fields may hold is decided by SetSetting, as for the settings
// file; this is only the window around it.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config_values.h"
#include "tiles/tile_cache.h"
#include "win32/config_panel_ids.h"
#include "win32/tile_service.h"

namespace tessellor {
namespace {

struct Panel {
  std::wstring dataFolder;
  Config config;  // as saved
  // The source list's entry shown, and what the address and attribution
  // fields held for Custom while a known tile server shows its own, greyed
  // (the map files: nothing, greyed).
  int source = 0;
  std::wstring customUrl, customAttribution;
};

struct Field {
  int id;
  const wchar_t* key;
  const wchar_t* label;
};

const Field kFields[] = {
    {IDC_TILE_URL, L"Url", L"tile address"},
    {IDC_ATTRIBUTION, L"Attribution", L"attribution"},
    {IDC_CONTACT, L"Contact", L"contact"},
    {IDC_CACHE_FOLDER, L"Folder", L"cache folder"},
    {IDC_CACHE_LIMIT, L"LimitMB", L"size limit"},
    {IDC_EXTRA_FOLDER, L"ExtraFolder", L"extra tile folder"},
    {IDC_MAP_FILES, L"MapFiles", L"map files list"},
};

// The grid list's entries, in the order shown.
const struct {
  GridKind kind;
  const wchar_t* text;
} kGrids[] = {
    {GridKind::kBoth, L"Degrees and Maidenhead locators"},
    {GridKind::kDegrees, L"Degrees: lines of latitude and longitude"},
    {GridKind::kLocator, L"Maidenhead locators: fields, squares, subsquares"},
    {GridKind::kNone, L"None"},
};

std::wstring ItemText(HWND dlg, int id) {
  HWND item = GetDlgItem(dlg, id);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring Megabytes(int64_t bytes) {
  wchar_t buf[32];
  if (bytes < (1 << 20))
    std::swprintf(buf, 32, L"%lld KB", static_cast<long long>((bytes + 1023) / 1024));
  else
    std::swprintf(buf, 32, L"%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

void ShowCacheInfo(HWND dlg, const Panel& p) {
  const std::wstring folder = CacheFolder(p.config, p.dataFolder);
  std::wstring text;
  if (folder.empty()) {
    text = L"The cache folder cannot be found.";
  } else {
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    CacheUsage u = TileCache(folder).Measure();
    SetCursor(old);
    text = L"The cache holds " + std::to_wstring(u.tiles) + (u.tiles == 1 ? L" tile" : L" tiles") +
           L", " + Megabytes(u.bytes) + L" of " + std::to_wstring(p.config.cacheLimitMB) +
           L" MB, in " + folder;
  }
  SetDlgItemTextW(dlg, IDC_CACHE_INFO, text.c_str());
}

// The note under the contact shows while the contact is empty and asked
// for.
void ShowContactNote(HWND dlg) {
  wchar_t text[8] = L"";
  GetDlgItemTextW(dlg, IDC_CONTACT, text, 8);
  bool empty = true;
  for (const wchar_t* c = text; *c; ++c) empty = empty && (*c == L' ' || *c == L'\t');
  const bool asked = IsWindowEnabled(GetDlgItem(dlg, IDC_CONTACT));
  ShowWindow(GetDlgItem(dlg, IDC_CONTACT_NOTE), empty && asked ? SW_SHOW : SW_HIDE);
}

// Shows source `index` of the list: a known tile server's address and
// attribution, greyed, Custom's editable fields as they were last left, or
// for the map files, which ask no tile server, the tile server's fields
// empty and greyed.
void ShowSource(HWND dlg, Panel* p, int index) {
  const std::vector<TileSourceInfo>& sources = TileSources();
  if (index < 0 || index >= static_cast<int>(sources.size())) return;
  const TileSourceInfo& was = sources[p->source];
  const TileSourceInfo& now = sources[index];
  const bool wasCustom = was.source == TileSource::kCustom;
  const bool nowCustom = now.source == TileSource::kCustom;
  if (wasCustom && !nowCustom) {
    p->customUrl = ItemText(dlg, IDC_TILE_URL);
    p->customAttribution = ItemText(dlg, IDC_ATTRIBUTION);
  }
  if (now.url) {
    SetDlgItemTextW(dlg, IDC_TILE_URL, now.url);
    SetDlgItemTextW(dlg, IDC_ATTRIBUTION, now.attribution);
  } else if (!nowCustom) {
    SetDlgItemTextW(dlg, IDC_TILE_URL, L"");
    SetDlgItemTextW(dlg, IDC_ATTRIBUTION, L"");
  } else if (!wasCustom && !p->customUrl.empty()) {
    SetDlgItemTextW(dlg, IDC_TILE_URL, p->customUrl.c_str());
    SetDlgItemTextW(dlg, IDC_ATTRIBUTION, p->customAttribution.c_str());
  }
  EnableWindow(GetDlgItem(dlg, IDC_TILE_URL), nowCustom);
  EnableWindow(GetDlgItem(dlg, IDC_ATTRIBUTION), nowCustom);
  EnableWindow(GetDlgItem(dlg, IDC_CONTACT), now.source != TileSource::kMapFiles);
  ShowContactNote(dlg);
  p->source = index;
}

// The source list, set to the saved source.
void FillSource(HWND dlg, Panel* p) {
  HWND source = GetDlgItem(dlg, IDC_SOURCE);
  SendMessageW(source, CB_RESETCONTENT, 0, 0);
  const std::vector<TileSourceInfo>& sources = TileSources();
  p->source = static_cast<int>(sources.size()) - 1;  // Custom: what the fields hold
  int selected = p->source;
  for (size_t i = 0; i < sources.size(); ++i) {
    SendMessageW(source, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(sources[i].title));
    if (sources[i].source == p->config.tileSource) selected = static_cast<int>(i);
  }
  SendMessageW(source, CB_SETCURSEL, selected, 0);
  ShowSource(dlg, p, selected);
}

void Fill(HWND dlg, const Panel& p) {
  for (const Field& f : kFields) SetDlgItemTextW(dlg, f.id, GetSetting(p.config, f.key).c_str());
  CheckDlgButton(dlg, IDC_OFFLINE_ONLY, p.config.offlineOnly ? BST_CHECKED : BST_UNCHECKED);
  HWND grid = GetDlgItem(dlg, IDC_GRID);
  SendMessageW(grid, CB_RESETCONTENT, 0, 0);
  int selected = 0;
  for (size_t i = 0; i < sizeof kGrids / sizeof kGrids[0]; ++i) {
    SendMessageW(grid, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kGrids[i].text));
    if (kGrids[i].kind == p.config.grid) selected = static_cast<int>(i);
  }
  SendMessageW(grid, CB_SETCURSEL, selected, 0);
  CheckDlgButton(dlg, IDC_SCALE_BAR, p.config.scaleBar ? BST_CHECKED : BST_UNCHECKED);
  ShowCacheInfo(dlg, p);
}

// Takes the fields into the settings and saves them; on a bad field says
// why, puts the caret there and keeps everything as it was.
bool Apply(HWND dlg, Panel* p) {
  Config next = p->config;
  const bool custom = TileSources()[p->source].source == TileSource::kCustom;
  for (const Field& f : kFields) {
    // A known tile server's greyed fields show its own values, set below;
    // the map files' show none and keep the tile values saved before.
    if (!custom && (f.id == IDC_TILE_URL || f.id == IDC_ATTRIBUTION)) continue;
    std::wstring why = SetSetting(&next, f.key, ItemText(dlg, f.id));
    if (!why.empty()) {
      std::wstring msg = SettingWarning(f.label, why);
      MessageBoxW(dlg, msg.c_str(), L"Tessellor settings", MB_OK | MB_ICONWARNING);
      HWND item = GetDlgItem(dlg, f.id);
      SetFocus(item);
      SendMessageW(item, EM_SETSEL, 0, -1);
      return false;
    }
  }
  next.offlineOnly = IsDlgButtonChecked(dlg, IDC_OFFLINE_ONLY) == BST_CHECKED;
  LRESULT grid = SendDlgItemMessageW(dlg, IDC_GRID, CB_GETCURSEL, 0, 0);
  if (grid >= 0 && grid < static_cast<LRESULT>(sizeof kGrids / sizeof kGrids[0]))
    next.grid = kGrids[grid].kind;
  next.scaleBar = IsDlgButtonChecked(dlg, IDC_SCALE_BAR) == BST_CHECKED;
  UseTileSource(&next, TileSources()[p->source].source);
  if (!SaveConfig(p->dataFolder, next)) {
    std::wstring msg = L"The settings could not be saved in " + p->dataFolder + L".";
    MessageBoxW(dlg, msg.c_str(), L"Tessellor settings", MB_OK | MB_ICONERROR);
    return false;
  }
  p->config = next;
  ShowCacheInfo(dlg, *p);
  return true;
}

void EmptyCache(HWND dlg, const Panel& p) {
  const std::wstring folder = CacheFolder(p.config, p.dataFolder);
  if (folder.empty()) return;
  CacheUsage u = TileCache(folder).Measure();
  std::wstring msg = L"Remove all " + std::to_wstring(u.tiles) + L" tiles (" + Megabytes(u.bytes) +
                     L") from " + folder +
                     L"?\n\nMaps are drawn from the tile server again, or from the built-in "
                     L"geography while offline.";
  if (MessageBoxW(dlg, msg.c_str(), L"Empty the tile cache",
                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  TileCache(folder).Clear();
  SetCursor(old);
  ShowCacheInfo(dlg, p);
}

// The folder the user picks; empty when none.
std::wstring Browse(HWND dlg, const wchar_t* title) {
  BROWSEINFOW bi = {};
  bi.hwndOwner = dlg;
  bi.lpszTitle = title;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  if (!pidl) return L"";
  wchar_t path[MAX_PATH] = L"";
  if (!SHGetPathFromIDListW(pidl, path)) path[0] = L'\0';
  CoTaskMemFree(pidl);
  return path;
}

// Adds the files the user picks to the list in field `id`: tile packs to
// the extra tile source's, map files to the map files'.
void BrowseFiles(HWND dlg, int id, const wchar_t* filter, const wchar_t* title) {
  std::vector<wchar_t> names(32768, L'\0');
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dlg;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = names.data();
  ofn.nMaxFile = static_cast<DWORD>(names.size());
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              OFN_ALLOWMULTISELECT;
  if (!GetOpenFileNameW(&ofn)) return;
  // One file: its full path. Several: the folder, then each name.
  std::vector<std::wstring> parts;
  for (const wchar_t* p = names.data(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
  std::vector<std::wstring> picked;
  if (parts.size() == 1) picked = parts;
  for (size_t i = 1; i < parts.size(); ++i)
    picked.push_back(parts[0] + (parts[0].back() == L'\\' ? L"" : L"\\") + parts[i]);
  std::wstring list = ItemText(dlg, id);
  for (const std::wstring& file : picked) {
    if ((L";" + list + L";").find(L";" + file + L";") != std::wstring::npos) continue;
    while (!list.empty() && (list.back() == L' ' || list.back() == L';')) list.pop_back();
    list += (list.empty() ? L"" : L";") + file;
  }
  SetDlgItemTextW(dlg, id, list.c_str());
}

INT_PTR CALLBACK PanelProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  Panel* p = reinterpret_cast<Panel*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      p = reinterpret_cast<Panel*>(lp);
      // No length limits on the fields: a limit would cut pasted text to
      // another value without a word, where Apply names what is too long.
      Fill(dlg, *p);
      FillSource(dlg, p);
      ShowContactNote(dlg);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_SOURCE && HIWORD(wp) == CBN_SELCHANGE) {
        const LRESULT index = SendDlgItemMessageW(dlg, IDC_SOURCE, CB_GETCURSEL, 0, 0);
        ShowSource(dlg, p, static_cast<int>(index));
        return TRUE;
      }
      if (LOWORD(wp) == IDC_CONTACT && HIWORD(wp) == EN_CHANGE) {
        ShowContactNote(dlg);
        return TRUE;
      }
      switch (LOWORD(wp)) {
        case IDOK:
          if (Apply(dlg, p)) EndDialog(dlg, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, IDCANCEL);
          return TRUE;
        case IDC_APPLY:
          Apply(dlg, p);
          return TRUE;
        case IDC_CACHE_EMPTY:
          EmptyCache(dlg, *p);
          return TRUE;
        case IDC_CACHE_BROWSE: {
          const std::wstring folder = Browse(dlg, L"Folder for the tile cache");
          if (!folder.empty()) SetDlgItemTextW(dlg, IDC_CACHE_FOLDER, folder.c_str());
          return TRUE;
        }
        case IDC_EXTRA_BROWSE: {
          // The folder takes the old one's place beside the tile packs.
          const std::wstring folder = Browse(dlg, L"Folder of z\\x\\y.png tiles to draw from");
          if (!folder.empty())
            SetDlgItemTextW(dlg, IDC_EXTRA_FOLDER,
                            WithExtraFolder(ItemText(dlg, IDC_EXTRA_FOLDER), folder).c_str());
          return TRUE;
        }
        case IDC_EXTRA_PACK:
          BrowseFiles(dlg, IDC_EXTRA_FOLDER,
                      L"Tile packs (*.mbtiles)\0*.mbtiles\0All files\0*.*\0",
                      L"Tile packs to draw from");
          return TRUE;
        case IDC_MAP_FILES_BROWSE:
          BrowseFiles(dlg, IDC_MAP_FILES, L"Map files (*.map)\0*.map\0All files\0*.*\0",
                      L"Map files to draw from");
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

int RunConfigPanel(HINSTANCE instance) {
  // Sharp text on high-DPI screens: the dialog's units follow the font.
  SetProcessDPIAware();
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Panel panel;
  panel.dataFolder = DataFolder();
  panel.config = LoadConfig(panel.dataFolder);
  INT_PTR rc = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TESSELLOR_CONFIG), nullptr,
                               PanelProc, reinterpret_cast<LPARAM>(&panel));
  if (SUCCEEDED(com)) CoUninitialize();
  return rc == -1 ? 1 : 0;
}

}  // namespace tessellor
