#include "settings/settings.h"

#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/numeric.h"
#include "logging/logging.h"
#include "maptool/maptool.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

constexpr unsigned kIniBufferSize = 500;
// The longest value a key of the server's holds, as earlier versions read
// them; a key for longer values gives its own limit.
constexpr size_t kValueLimit = 498;
// Far beyond what the server writes and what anyone adds by hand: a larger
// file is not taken into memory.
constexpr uint64_t kMaxIniBytes = 1 << 20;
// The default of a read that tells a missing key from one that holds its
// default text: no hand-written value holds these control characters.
const wchar_t kMissing[] = L"\x1F<missing>\x1F";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Section and key names are compared as the profile functions compare
// them: without regard to case (the server's names are plain ASCII).
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool SectionName(const std::string& line, std::string* name) {
  const std::string t = Trim(line);
  const size_t close = t.rfind(']');
  if (t.empty() || t[0] != '[' || close == std::string::npos || close == 0) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyValue(const std::string& line, std::string* key, std::string* value) {
  const std::string t = Trim(line);
  const size_t eq = t.find('=');
  if (t.empty() || t[0] == ';' || eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

// The settings file's text, changed key by key as the private-profile write
// changes it: a key is found without regard to case in the first section of
// its name and its line replaced; a missing key goes after its section's
// last line, a missing section at the end. Every other line (other
// sections, keys, comments) stays as it is; lines end in CR LF.
class IniText {
 public:
  explicit IniText(const std::string& bytes) {
    size_t start = 0;
    while (start < bytes.size()) {
      const size_t nl = bytes.find('\n', start);
      const size_t end = nl == std::string::npos ? bytes.size() : nl;
      std::string line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }

  // `limit`: the key's; an old value beyond it was not read.
  void Set(const std::string& section, const std::string& key, std::string value,
           size_t limit = kValueLimit) {
    // A value is one line: a line break would start keys of its own.
    value = Trim(value.substr(0, value.find_first_of("\r\n")));
    std::string name, k, v;
    size_t header = 0;
    while (header < lines_.size() &&
           !(SectionName(lines_[header], &name) && SameName(name, section)))
      ++header;
    if (header == lines_.size()) {
      lines_.push_back("[" + section + "]");
      lines_.push_back(key + "=" + value);
      changed_ = true;
      return;
    }
    size_t end = header + 1;
    while (end < lines_.size() && !SectionName(lines_[end], &name)) ++end;
    for (size_t i = header + 1; i < end; ++i) {
      if (!KeyValue(lines_[i], &k, &v) || !SameName(k, key)) continue;
      if (v == value) return;
      if (v.size() > limit) replacedUnread_ = true;
      lines_[i] = k + "=" + value;
      changed_ = true;
      return;
    }
    // After the section's last non-blank line, so that a blank line before
    // the next section stays where it is.
    size_t at = end;
    while (at > header + 1 && Trim(lines_[at - 1]).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<long>(at), key + "=" + value);
    changed_ = true;
  }

  bool Changed() const { return changed_; }
  // A value too long for the read was replaced: the old file holds what the
  // server could not read.
  bool ReplacedUnreadValue() const { return replacedUnread_; }
  std::string Bytes() const {
    std::string out;
    for (const std::string& line : lines_) out += line + "\r\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  bool changed_ = false, replacedUnread_ = false;
};

// The settings file as found before a load or a save.
struct SettingsFile {
  enum class State {
    kMissing,
    kText,        // read into `bytes`
    kNotText,     // another encoding or far too large: set aside, not edited
    kUnreadable,  // there, but it could not be opened or read: left alone
  } state = State::kMissing;
  std::string bytes;
  std::wstring why;  // what makes it kNotText or kUnreadable
};

std::wstring NotTextReason(const std::string& b) {
  if (b.compare(0, 3, "\xEF\xBB\xBF") == 0) return L"it starts with a UTF-8 byte-order mark";
  if (b.compare(0, 2, "\xFF\xFE") == 0 || b.compare(0, 2, "\xFE\xFF") == 0)
    return L"it is UTF-16 text";
  size_t nuls = 0;
  for (char c : b) nuls += c == '\0';
  // UTF-16 text without its mark: every other byte of plain letters is NUL.
  // A stray NUL in a damaged line leaves the rest of the file readable.
  if (nuls > 0 && nuls * 4 >= b.size()) return L"it holds NUL bytes, as UTF-16 text does";
  return L"";
}

SettingsFile ReadSettingsFile(Context& ctx) {
  SettingsFile f;
  Platform::FileStamp stamp;
  if (!ctx.os.StampOf(ctx.IniFile, &stamp)) return f;
  if (stamp.size > kMaxIniBytes) {
    f.state = SettingsFile::State::kNotText;
    f.why = L"it is larger than " + std::to_wstring(kMaxIniBytes) + L" bytes";
    return f;
  }
  try {
    f.bytes = ctx.os.ReadFile(ctx.IniFile);
  } catch (const VbError& e) {
    f.state = SettingsFile::State::kUnreadable;
    f.why = e.description;
    return f;
  }
  f.why = NotTextReason(f.bytes);
  f.state = f.why.empty() ? SettingsFile::State::kText : SettingsFile::State::kNotText;
  return f;
}

std::wstring Quoted(const std::wstring& path) { return L"'" + path + L"'"; }

// Writes the text whole in place of the settings file when it changed. A
// file the server could not read is first copied beside it as
// <name>.unreadable; when that fails, it is left as it is. Every failure is
// logged; the old file then stays.
void Store(Context& ctx, const SettingsFile& f, const IniText& text) {
  if (!text.Changed()) return;
  if (f.state == SettingsFile::State::kNotText || text.ReplacedUnreadValue()) {
    const std::wstring aside = ctx.IniFile + L".unreadable";
    const int result = ctx.os.ShellCopy(ctx.IniFile, aside);
    if (result != 0) {
      LogMessage(ctx, L"E",
                 L"Settings file " + Quoted(ctx.IniFile) +
                     L" holds what cannot be read, and it could not be kept as " +
                     Quoted(aside) + L" (error " + std::to_wstring(result) +
                     L"): it is left as it is and the settings are not written");
      return;
    }
    LogMessage(ctx, L"E",
               L"Settings file " + Quoted(ctx.IniFile) + L" is kept as " + Quoted(aside) +
                   L" before it is written anew");
  }
  try {
    ctx.os.ReplaceFileContents(ctx.IniFile, text.Bytes(), Platform::Durability::kOnDisk);
  } catch (const VbError& e) {
    LogMessage(ctx, L"E",
               L"Settings not written to " + Quoted(ctx.IniFile) + L" (" + e.description + L")");
  }
}

// One load: reads each value and notes the keys to add to the file.
class Loader {
 public:
  explicit Loader(Context& ctx)
      : ctx_(ctx),
        file_(ReadSettingsFile(ctx)),
        text_(file_.state == SettingsFile::State::kText ? file_.bytes : "") {
    if (file_.state == SettingsFile::State::kNotText)
      problems_.push_back(L"Settings file " + Quoted(ctx.IniFile) + L" cannot be read (" +
                          file_.why + L"): the default settings are used");
    if (file_.state == SettingsFile::State::kUnreadable)
      problems_.push_back(L"Settings file " + Quoted(ctx.IniFile) + L" cannot be read (" +
                          file_.why +
                          L"): the default settings are used and the file is left as it is");
  }

  // The value of a key, read whole up to `limit` characters; a missing
  // key, or one whose value is longer, gives the default, which is written
  // to the file.
  std::wstring Get(const wchar_t* section, const wchar_t* key, const std::wstring& def,
                   size_t limit = kValueLimit) {
    std::wstring v = kMissing;
    if (file_.state != SettingsFile::State::kNotText &&
        !ReadWholeIniString(ctx_.os, ctx_.IniFile, section, key, kMissing, limit, &v)) {
      problems_.push_back(L"The value of [" + std::wstring(section) + L"] " + key + L" in " +
                          Quoted(ctx_.IniFile) + L" is longer than " + std::to_wstring(limit) +
                          L" characters and cannot be read: the default " + Quoted(def) +
                          L" is used");
    } else if (v != kMissing) {
      return v;
    }
    text_.Set(ctx_.os.ToAnsi(section), ctx_.os.ToAnsi(key), ctx_.os.ToAnsi(def), limit);
    return def;
  }

  // Every stored number is read leniently: a hand-edited or foreign value
  // must never make the server fail to start, so out-of-range numbers
  // become the nearest 16-bit value.
  int16_t Number(const wchar_t* section, const wchar_t* key, const wchar_t* def) {
    return ClampToInt16(ValNumber(Get(section, key, def)));
  }

  // Writes the keys that were added, once, and says what went wrong. A file
  // that could not be read at all is never replaced.
  void Finish() {
    // Said only now: a line logged before the panel's place is loaded would
    // create the panel in the wrong place.
    for (const std::wstring& p : problems_) LogMessage(ctx_, L"E", p);
    if (file_.state != SettingsFile::State::kUnreadable) Store(ctx_, file_, text_);
  }

 private:
  Context& ctx_;
  SettingsFile file_;
  IniText text_;
  std::vector<std::wstring> problems_;
};

}  // namespace

std::wstring ReadIniString(Platform& os, const std::wstring& file,
                           const std::wstring& section, const std::wstring& key,
                           const std::wstring& def) {
  return os.ProfileRead(section, key, def, kIniBufferSize, file);
}

bool ReadWholeIniString(Platform& os, const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& def, size_t limit,
                        std::wstring* value) {
  // The read copies at most size - 1 characters: a value that fills the
  // buffer may have been cut, and is read again with twice the room, up to
  // one character over the limit.
  const size_t most = limit + 2;
  for (size_t size = std::min<size_t>(256, most);; size = std::min(size * 2, most)) {
    std::wstring v = os.ProfileRead(section, key, def, static_cast<unsigned>(size), file);
    if (v.size() < size - 1) {
      *value = std::move(v);
      return true;
    }
    if (size == most) return false;
  }
}

bool TextToBool(const std::wstring& text) {
  std::wstring u = text;
  for (wchar_t& c : u) c = static_cast<wchar_t>(std::towupper(c));
  return u == L"TRUE" || u == L"YES" || u == L"1" || u == L"ON";
}

std::wstring BoolToText(bool value) { return value ? L"TRUE" : L"FALSE"; }

void LoadIniFile(Context& ctx) {
  LogMessage(ctx, L"I", L"Load INI file " + ctx.IniFile);
  Loader ini(ctx);
  ctx.PanelLeft = ini.Number(L"SETUP", L"LEFT", L"0");
  ctx.PanelTop = ini.Number(L"SETUP", L"TOP", L"0");
  // Read so that a missing key is written; nothing acts on it.
  TextToBool(ini.Get(L"SETUP", L"MINIMIZED", L"FALSE"));

  int16_t logging = ini.Number(L"SETUP", L"LOGGING", L"2");
  if (logging < 0 || logging > 2) logging = 2;
  ControlPanel& p = Panel(ctx);
  p.SetLoggingCheck(logging, false);
  p.mnuShowLogging_Click(logging);

  ctx.SaveOption = ini.Number(L"Maps", L"Save_Options", L"0");
  ctx.FolderOption = ini.Number(L"Maps", L"Folder_Options", L"0");
  std::wstring source = ini.Get(L"Maps", L"Map_Source", L"Tessellor");
  if (ctx.mapTool) ctx.mapTool->SetMapSource(source);
  ctx.MapPath = ini.Get(L"Maps", L"Map_Path", L"C:\\TEMP");
  ctx.MapPrefix = ini.Get(L"Maps", L"Map_Prefix", L"Mymap_");
  if (ctx.mapTool) ctx.mapTool->MapFilePrefix(ctx.MapPrefix);
  ini.Finish();
}

void SaveIniFile(Context& ctx) {
  // Before Initialize names the settings file there is nowhere to save to.
  if (ctx.IniFile.empty()) return;
  LogMessage(ctx, L"I", L"Save INI file " + ctx.IniFile);
  const SettingsFile f = ReadSettingsFile(ctx);
  IniText text(f.state == SettingsFile::State::kText ? f.bytes : "");
  auto set = [&](const char* section, const char* key, const std::wstring& value) {
    text.Set(section, key, ctx.os.ToAnsi(value));
  };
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
    set("SETUP", "LEFT", std::to_wstring(left));
    set("SETUP", "TOP", std::to_wstring(top));
    set("SETUP", "MINIMIZED", BoolToText(minimized));
  }
  set("SETUP", "LOGGING", std::to_wstring(ctx.LogLevel));
  set("Maps", "Save_Options", std::to_wstring(ctx.SaveOption));
  set("Maps", "Folder_Options", std::to_wstring(ctx.FolderOption));
  // Before Initialize there is no map tool: the stored source stays as it is.
  if (ctx.mapTool) set("Maps", "Map_Source", ctx.mapTool->GetMapSource());
  set("Maps", "Map_Path", ctx.MapPath);
  set("Maps", "Map_Prefix", ctx.MapPrefix);

  if (f.state == SettingsFile::State::kUnreadable) {
    // What it holds is unknown: writing the nine keys alone in its place
    // could lose the rest.
    LogMessage(ctx, L"E",
               L"Settings not written to " + Quoted(ctx.IniFile) + L": it cannot be read (" +
                   f.why + L") and is left as it is");
    return;
  }
  if (f.state == SettingsFile::State::kNotText)
    LogMessage(ctx, L"E",
               L"Settings file " + Quoted(ctx.IniFile) + L" cannot be read (" + f.why + L")");
  Store(ctx, f, text);
}

}  // namespace zemtar
