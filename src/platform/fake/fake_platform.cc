/*
 * A test double of the Platform interface. It records messages, settings reads, starts, waits and
 * shell calls in public fields that tests set and read, and works on real files on the local disk
 * through LocalPath, which turns Windows-style paths into local ones. Private-profile reads and
 * writes decode the file as Latin-1, split it into lines and find sections and keys without regard
 * to case. File writes go through SpendWrite and HeldByAnother, which use up the fault counters,
 * so the order of calls decides which write fails. StartProgram hands out the ids that
 * WaitForProcess accepts.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/error.h"
#include "windows/fake/fake_views.h"

namespace zemtar {

namespace fs = std::filesystem;

namespace {

// Encodes each wchar_t as one code point in 1 to 4 UTF-8 bytes; for example L'é' (0xE9) is below
// 0x800 and becomes 0xC3 0xA9.
std::string Utf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One byte per character, so the output is as long as the input; characters outside 0..0xFF become
// '?'.
std::string Latin1(const std::wstring& w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t c : w) out += (c >= 0 && c <= 0xFF) ? static_cast<char>(c) : '?';
  return out;
}

std::wstring FromLatin1(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  // The cast goes through unsigned char so that bytes 0x80 to 0xFF become U+0080 to U+00FF, not
  // negative values.
  for (char c : s) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// Lengths must match first; then each pair of characters is compared after towlower, which depends
// on the current locale.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Narrow form, used to match directory entry names in LocalPath.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Only spaces and tabs are blanks; "  a b\t" gives "a b", and an all-blank string gives "".
std::wstring TrimBlanks(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool ReadBytes(const std::string& path, std::string* bytes) {
  std::error_code ec;
  // Empty paths and directories read as failures before any open is tried.
  if (path.empty() || fs::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets eof and fail but not bad, so a full read counts as success.
  return !in.bad();
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The file is truncated on open, so a later write failure can leave it empty.
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Success is judged after close, so a failed flush also counts as a failure.
  return !out.fail();
}

// The automation number for a file that could not be written: a missing
// folder is "Path not found", anything else an access error.
[[noreturn]] void RaiseWriteError(const std::string& path) {
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  // An empty parent means a bare file name in the current folder, which is reported as an access
  // error.
  if (!parent.empty() && !fs::is_directory(parent, ec)) Raise(kErrPathNotFound);
  Raise(kErrPathFileAccess);
}

// --- private-profile files --------------------------------------------------

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  // Splits at '\n' and drops one trailing '\r' from each line; "a\r\nb\r\n" gives {"a","b"}, with
  // no empty last line, and empty text gives no lines.
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find(L'\n', start);
    size_t end = nl == std::wstring::npos ? text.size() : nl;
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::wstring::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Name of a section header line, false when the line is not one.
bool SectionName(const std::wstring& line, std::wstring* name) {
  // Uses the last ']' on the line and trims the name inside, so " [ Foo ] " gives "Foo"; any text
  // after ']' is ignored.
  std::wstring t = TrimBlanks(line);
  if (t.empty() || t[0] != L'[') return false;
  size_t close = t.rfind(L']');
  if (close == std::wstring::npos || close == 0) return false;
  *name = TrimBlanks(t.substr(1, close - 1));
  return true;
}

// Key and raw value of a "key=value" line; comments and lines without "="
// hold no value.
bool KeyValue(const std::wstring& line, std::wstring* key, std::wstring* value) {
  std::wstring t = TrimBlanks(line);
  if (t.empty() || t[0] == L';') return false;
  // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c".
  size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) return false;
  *key = TrimBlanks(t.substr(0, eq));
  *value = TrimBlanks(t.substr(eq + 1));
  return true;
}

std::wstring StripOuterQuotes(const std::wstring& v) {
  // Removes one pair only, and only when both ends hold the same quote: "'x'" gives x, "\"x'"
  // stays as it is, and a lone quote character is kept.
  if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

// Index of the first section header of that name, or -1.
int FindSection(const std::vector<std::wstring>& lines, const std::wstring& section) {
  // Returns the first match, so later sections with the same name are never read or written.
  std::wstring name;
  for (size_t i = 0; i < lines.size(); ++i)
    if (SectionName(lines[i], &name) && EqualNoCase(name, section))
      return static_cast<int>(i);
  return -1;
}

// One past the last line that belongs to the section starting at `header`.
size_t SectionEnd(const std::vector<std::wstring>& lines, size_t header) {
  std::wstring name;
  // Stops at the next header line, or at the end of the file for the last section.
  size_t i = header + 1;
  while (i < lines.size() && !SectionName(lines[i], &name)) ++i;
  return i;
}

}  // namespace

std::string LocalPath(const std::wstring& path) {
  // Example: L"C:\\Data\\\\x.ini" becomes "C:/Data//x.ini" here and "C:/Data/x.ini" after the runs
  // of '/' are collapsed below.
  std::string p = Utf8(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string collapsed;
  for (char c : p)
    if (!(c == '/' && !collapsed.empty() && collapsed.back() == '/')) collapsed += c;
  // Windows file names ignore letter case: resolve each component that does
  // not exist as written against an existing entry that differs only in case.
  std::error_code ec;
  // A path that exists as written, or an empty one, is returned without searching any directory.
  if (collapsed.empty() || fs::exists(collapsed, ec)) return collapsed;
  std::string resolved;
  size_t pos = 0;
  // An absolute path keeps its leading '/'; a relative path is searched from ".".
  if (collapsed[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  while (pos <= collapsed.size()) {
    size_t slash = collapsed.find('/', pos);
    size_t end = slash == std::string::npos ? collapsed.size() : slash;
    std::string part = collapsed.substr(pos, end - pos);
    std::string dir = resolved.empty() ? "." : resolved;
    std::string candidate = resolved + part;
    // A directory is listed only when the part is missing as written and its folder exists. The
    // first entry that matches without regard to case, in directory order, wins. A part with no
    // match is kept as written, so the result may still not exist.
    if (!part.empty() && !fs::exists(candidate, ec) && fs::is_directory(dir, ec)) {
      for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (EqualNoCase(name, part)) {
          candidate = resolved + name;
          break;
        }
      }
    }
    resolved = candidate;
    // A trailing separator survives: for "a/" the last part is empty and "a/" is returned.
    if (slash == std::string::npos) break;
    resolved += '/';
    pos = slash + 1;
  }
  return resolved;
}

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

std::wstring FakePlatform::LibraryFolder() { return libraryFolder; }
std::wstring FakePlatform::ModuleName() { return moduleName; }
VersionFields FakePlatform::Version() { return version; }

void FakePlatform::ShowMessage(const std::wstring& text, const std::wstring& caption,
                              unsigned flags) {
  // Only recorded; no button is chosen or returned.
  boxes.push_back({text, caption, flags});
}

std::wstring FakePlatform::GetSetting(const std::wstring& app,
                                      const std::wstring& section,
                                      const std::wstring& key,
                                      const std::wstring& def) {
  // The store is looked up case-sensitively by app, section and key joined with single
  // backslashes, unlike the profile functions.
  if (settingsStoreFails) Raise(kErrInvalidProcCall);
  auto it = settingsStore.find(app + L"\\" + section + L"\\" + key);
  return it == settingsStore.end() ? def : it->second;
}

std::wstring FakePlatform::ProfileRead(const std::wstring& section,
                                       const std::wstring& key,
                                       const std::wstring& def, unsigned bufferSize,
                                       const std::wstring& file) {
  // Counted before any check, so reads with a zero buffer are counted too.
  ++profileReads;
  // A zero buffer returns "" without touching the file.
  if (bufferSize == 0) return L"";
  // The default loses its trailing blanks, as the real call documents.
  std::wstring result = def;
  while (!result.empty() && IsBlank(result.back())) result.pop_back();
  std::string bytes;
  // A missing or unreadable file leaves the trimmed default as the result.
  if (ReadBytes(LocalPath(file), &bytes)) {
    std::vector<std::wstring> lines = SplitLines(FromLatin1(bytes));
    int header = FindSection(lines, section);
    if (header >= 0) {
      size_t end = SectionEnd(lines, header);
      std::wstring k, v;
      // Only lines between the header and the next header are searched, and the first matching key
      // wins.
      for (size_t i = header + 1; i < end; ++i) {
        if (KeyValue(lines[i], &k, &v) && EqualNoCase(k, key)) {
          result = StripOuterQuotes(v);
          break;
        }
      }
    }
  }
  // Keeps room for a NUL: with bufferSize 5 at most 4 characters are returned. bufferSize is at
  // least 1 here, so bufferSize - 1 cannot wrap.
  if (result.size() > bufferSize - 1) result.resize(bufferSize - 1);
  return result;
}

bool FakePlatform::ProfileWrite(const std::wstring& section, const std::wstring& key,
                                const std::wstring& value,
                                const std::wstring& file) {
  // Recorded before any check, so failed writes appear in `written` too.
  written.push_back(file);
  std::string path = LocalPath(file);
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  // A missing folder fails the write; no folder is created.
  if (path.empty() || (!parent.empty() && !fs::is_directory(parent, ec))) return false;
  std::vector<std::wstring> lines;
  std::string bytes;
  // An existing file is read first; a new file starts with no lines.
  if (fs::exists(path, ec)) {
    if (!ReadBytes(path, &bytes)) return false;
    lines = SplitLines(FromLatin1(bytes));
  }
  std::wstring entry = TrimBlanks(key) + L"=" + TrimBlanks(value);
  int header = FindSection(lines, section);
  // A missing section is appended at the end with its one entry, and no blank line is put before
  // it.
  if (header < 0) {
    lines.push_back(L"[" + section + L"]");
    lines.push_back(entry);
  } else {
    size_t end = SectionEnd(lines, header);
    std::wstring k, v;
    bool replaced = false;
    for (size_t i = header + 1; i < end && !replaced; ++i) {
      if (KeyValue(lines[i], &k, &v) && EqualNoCase(k, key)) {
        // The existing line's key spelling is kept and only the value changes; later duplicates of
        // the key are left as they are.
        lines[i] = k + L"=" + TrimBlanks(value);
        replaced = true;
      }
    }
    if (!replaced) {
      // New keys go after the section's last non-blank line, so the blank
      // line that separates it from the next section stays in place.
      size_t at = end;
      while (at > static_cast<size_t>(header) + 1 && TrimBlanks(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + at, entry);
    }
  }
  std::wstring text;
  // Every line is written back with CRLF, even lines that had only LF. The text is stored as
  // Latin-1, so characters above 0xFF become '?'.
  for (const auto& line : lines) text += line + L"\r\n";
  return WriteBytes(path, Latin1(text));
}

bool FakePlatform::SpecialFolder(int csidl, std::wstring* path) {
  // Only csidl values that tests put in specialFolders are found.
  auto it = specialFolders.find(csidl);
  if (it == specialFolders.end()) return false;
  *path = it->second;
  return true;
}

unsigned FakePlatform::TempPath(unsigned bufferSize, std::wstring* buffer) {
  // The buffer is always reset to bufferSize NULs, even when it is too small.
  buffer->assign(bufferSize, L'\0');
  // Too small a buffer: the real call returns the size it needs, NUL included.
  if (tempPath.size() + 1 > bufferSize) return static_cast<unsigned>(tempPath.size() + 1);
  buffer->replace(0, tempPath.size(), tempPath);
  return static_cast<unsigned>(tempPath.size());
}

bool FakePlatform::CanOpenForReading(const std::wstring& path) {
  std::string local = LocalPath(path);
  std::error_code ec;
  // Only checks that an open succeeds; sharingViolations counts are not used up here.
  if (local.empty() || fs::is_directory(local, ec)) return false;
  std::ifstream in(local, std::ios::binary);
  return static_cast<bool>(in);
}

bool FakePlatform::FindEntry(const std::wstring& path) {
  // A directory search for a name ending in a separator finds nothing.
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') return false;
  std::error_code ec;
  // Existing files and folders both count.
  return fs::exists(LocalPath(path), ec);
}

bool FakePlatform::StampOf(const std::wstring& path, FileStamp* stamp) {
  const std::string local = LocalPath(path);
  std::error_code ec;
  // Only regular files have a stamp; folders and missing paths give false.
  if (local.empty() || !fs::is_regular_file(local, ec)) return false;
  const auto written = fs::last_write_time(local, ec);
  if (ec) return false;
  const auto size = fs::file_size(local, ec);
  if (ec) return false;
  // A count of filesystem clock ticks, so it can only be compared with other stamps taken here.
  stamp->written = static_cast<uint64_t>(written.time_since_epoch().count());
  stamp->size = size;
  return true;
}

void FakePlatform::CreateFolder(const std::wstring& path) {
  std::string local = LocalPath(path);
  std::error_code ec;
  if (local.empty()) Raise(kErrPathNotFound);
  // Any existing entry, file or folder, is an access error.
  if (fs::exists(local, ec)) Raise(kErrPathFileAccess);
  fs::path parent = fs::path(local).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) Raise(kErrPathNotFound);
  // Only one level is created; a missing parent was already rejected above.
  if (!fs::create_directory(local, ec)) Raise(kErrPathFileAccess);
}

bool FakePlatform::AppendToFile(const std::wstring& path, const std::string& prefixIfNew,
                                const std::string& bytes, long* errorNumber,
                                std::wstring* errorText) {
  written.push_back(path);
  std::string local = LocalPath(path);
  std::error_code ec;
  // Decided before fopen creates the file, so the prefix is written only when this call creates
  // it.
  const bool created = !local.empty() && !fs::exists(local, ec);
  errno = 0;
  FILE* f = nullptr;
  // A directory is never opened; errno stays 0 and is read as EISDIR, giving error 5.
  if (!local.empty() && !fs::is_directory(local, ec)) f = std::fopen(local.c_str(), "ab");
  if (!f) {
    // The system's numbers and texts, so messages read as they do on Windows.
    int err = local.empty() ? ENOENT : (errno == 0 ? EISDIR : errno);
    if (err == ENOENT || err == ENOTDIR) {
      *errorNumber = 3;
      *errorText = L"The system cannot find the path specified.";
    } else if (err == EACCES || err == EPERM || err == EISDIR || err == EROFS) {
      *errorNumber = 5;
      *errorText = L"Access is denied.";
    } else {
      *errorNumber = err;
      *errorText = FromLatin1(std::strerror(err));
    }
    return false;
  }
  const std::string data = created ? prefixIfNew + bytes : bytes;
  // The budget can cut the write short; only budget.fits bytes are written.
  const WriteBudget budget = SpendWrite(local, data.size());
  bool ok = std::fwrite(data.data(), 1, budget.fits, f) == budget.fits;
  // The file is closed before the kill or the error is reported, so its bytes are flushed and a
  // failed close also sets ok to false.
  ok = (std::fclose(f) == 0) && ok;
  // A kill wins over a full disk; the bytes already written stay in the file.
  if (budget.killed) throw FakeKilled();
  if (budget.full) {
    *errorNumber = kSysDiskFull;
    *errorText = L"There is not enough space on the disk.";
    return false;
  }
  // A short write or a failed close is reported as 29.
  if (!ok) {
    *errorNumber = 29;
    *errorText = L"The system cannot write to the specified device.";
  }
  return ok;
}

// Only a count that tests read; no file behaviour here depends on it.
void FakePlatform::HoldAppendedFile(bool hold) { holds += hold ? 1 : -1; }

void FakePlatform::ReplaceFileContents(const std::wstring& path, const std::string& bytes,
                                       Durability durability) {
  written.push_back(path);
  // Keyed by the path as given, not the local path; the last write wins.
  durabilities[path] = durability;
  std::string local = LocalPath(path);
  std::error_code ec;
  if (local.empty()) Raise(kErrPathNotFound);
  if (fs::is_directory(local, ec)) Raise(kErrPathFileAccess);
  // Bytes go to a file beside the target, and a rename puts it in place; RemoveStaleReplaceFiles
  // looks for this suffix.
  std::string temp = local + ".zemtar-tmp";
  // The budget is charged against the target's path even though the bytes go to the temporary
  // file.
  const WriteBudget budget = SpendWrite(local, bytes.size());
  if (!WriteBytes(temp, bytes.substr(0, budget.fits))) {
    fs::remove(temp, ec);
    RaiseWriteError(local);
  }
  // On a kill the temporary file stays on disk and the target is unchanged.
  if (budget.killed) throw FakeKilled();
  // When the disk is full, HeldByAnother is not called, so no sharing count is used up; either way
  // the target keeps its old bytes.
  if (budget.full || HeldByAnother(local)) {
    fs::remove(temp, ec);
    Raise(kErrPathFileAccess, budget.full ? L"There is not enough space on the disk."
                                          : StandardErrorText(kErrPathFileAccess));
  }
  // The rename replaces the target in one step; if it fails the temporary file is removed.
  fs::rename(temp, local, ec);
  if (ec) {
    fs::remove(temp, ec);
    Raise(kErrPathFileAccess);
  }
}

void FakePlatform::WriteFile(const std::wstring& path, const std::string& bytes) {
  written.push_back(path);
  std::string local = LocalPath(path);
  std::error_code ec;
  if (local.empty()) Raise(kErrPathNotFound);
  if (fs::is_directory(local, ec)) Raise(kErrPathFileAccess);
  // Writes in place, with no temporary file and no budget, so the file faults do not apply.
  if (!WriteBytes(local, bytes)) RaiseWriteError(local);
}

bool FakePlatform::RemoveFile(const std::wstring& path) {
  std::error_code ec;
  const std::string local = LocalPath(path);
  // Directories are refused. True also when nothing was there before.
  if (fs::is_directory(local, ec)) return false;
  fs::remove(local, ec);
  // symlink_status makes a dangling link still count as present.
  return !fs::exists(fs::symlink_status(local, ec));
}

std::string FakePlatform::ReadFile(const std::wstring& path) {
  std::string bytes;
  // Any read failure, a directory included, is raised as file not found.
  if (!ReadBytes(LocalPath(path), &bytes)) Raise(kErrFileNotFound);
  return bytes;
}

void FakePlatform::ReadFilePieces(const std::wstring& path,
                                  const std::function<bool(const std::string&)>& piece) {
  std::ifstream in(LocalPath(path), std::ios::binary);
  if (!in) Raise(kErrFileNotFound);
  // The open is checked first; a sharing violation then uses up one count.
  if (HeldByAnother(LocalPath(path))) Raise(kErrPathFileAccess);
  std::string buf(readPieceSize, '\0');
  // Keeps going while full reads succeed or a short last read got bytes; the last piece can be
  // shorter, and an empty file calls `piece` zero times.
  while (in.read(&buf[0], static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    std::string got = buf.substr(0, static_cast<size_t>(in.gcount()));
    bytesRead += got.size();
    // A false from `piece` stops the read; bytesRead already counts that piece.
    if (!piece(got)) return;
  }
}

int FakePlatform::RemoveStaleReplaceFiles(const std::wstring& folder) {
  staleCleanups.push_back(folder);
  std::error_code ec;
  int removed = 0;
  // A missing folder yields no entries and returns 0, because the error code is taken instead of
  // an exception.
  for (const auto& e : fs::directory_iterator(LocalPath(folder), ec)) {
    const std::string name = e.path().filename().string();
    const std::string tail = ".zemtar-tmp";
    // The name must be longer than the suffix, so a file named just ".zemtar-tmp" is kept.
    if (name.size() > tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
        fs::remove(e.path(), ec))
      ++removed;
  }
  return removed;
}

int FakePlatform::ShellCopy(const std::wstring& from, const std::wstring& to) {
  copies.emplace_back(from, to);
  std::string src = LocalPath(from), dst = LocalPath(to);
  std::error_code ec;
  // A missing or non-regular source gives 2 and nothing is copied.
  if (src.empty() || !fs::is_regular_file(src, ec)) return 2;  // ERROR_FILE_NOT_FOUND
  // A folder as the destination receives the source's file name.
  if (fs::is_directory(dst, ec)) dst = (fs::path(dst) / fs::path(src).filename()).string();
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
  return ec ? 0x75 : 0;  // DE_OPCANCELLED-like failure code
}

intptr_t FakePlatform::ShellOpen(const std::wstring& target, int showCmd) {
  shellOpens.emplace_back(target, showCmd);
  return 42;  // above 32: success
}

bool FakePlatform::StartProgram(const std::wstring& program, const std::wstring& args,
                                int showCmd, bool captureOutput, uint32_t* processId,
                                long* errorNumber, std::wstring* errorText) {
  // Recorded before the failure check, so failed starts appear in `starts`.
  FakeStart start{program, args, showCmd, captureOutput};
  starts.push_back(start);
  // processStartFails fails every start; otherwise each failing start while startFailures is above
  // 0 uses up one.
  if (processStartFails || startFailures > 0) {
    if (startFailures > 0) --startFailures;
    if (errorNumber) *errorNumber = startErrorNumber;
    if (errorText) *errorText = startErrorText;
    return false;
  }
  *processId = nextProcessId_;
  // Ids run 4000, 4004, 4008 and so on.
  nextProcessId_ += 4;
  startedPids_.insert(*processId);
  if (captureOutput) capturedPids_.insert(*processId);
  // Called only after the id is recorded and the start succeeds.
  if (onStart) onStart(start);
  return true;
}

Platform::WaitResult FakePlatform::WaitForProcess(uint32_t processId, uint32_t timeoutMs,
                                                  const OutputSink& output) {
  // An id that StartProgram never handed out is not counted as a wait.
  if (!startedPids_.count(processId)) return WaitResult::kNotOpened;
  ++waits;
  lastWaitTimeoutMs = timeoutMs;
  outputPiecesRead = 0;
  outputClosed = false;
  // erase is evaluated first and returns 1 only the first time, so output is handed out on one
  // wait per captured id, and the capture is used up even without a sink.
  if (capturedPids_.erase(processId) && output) {
    for (const std::string& piece : processOutput) {
      // A piece longer than kOutputPieceBytes is a setup error in the test.
      if (piece.size() > kOutputPieceBytes) throw std::logic_error("a piece larger than a look");
      ++outputPiecesRead;
      const bool more = output(piece);
      // The index is zero-based: 0 after the first piece.
      if (afterOutputPiece) afterOutputPiece(outputPiecesRead - 1);
      if (!more) {
        outputClosed = true;
        break;
      }
    }
  }
  // The wait times out whatever timeoutMs is, after any output has been handed out.
  if (processHangs) {
    terminated.push_back(processId);
    return WaitResult::kTimedOut;
  }
  return WaitResult::kEnded;
}

void FakePlatform::DoEvents() { ++doEventsCount; }

PicturePtr FakePlatform::LoadPicture(const std::wstring& path) {
  std::string local = LocalPath(path);
  std::error_code ec;
  // A missing file or a non-regular file raises 53.
  if (local.empty() || !fs::is_regular_file(local, ec)) Raise(kErrFileNotFound);
  std::ifstream in(local, std::ios::binary);
  if (!in) Raise(kErrFileNotFound);
  char head[4] = {};
  in.read(head, 4);
  // A file shorter than 4 bytes is also an invalid picture.
  if (in.gcount() != 4 || std::memcmp(head, "GIF8", 4) != 0) Raise(kErrInvalidPicture);
  // Keeps the path as given, not the local path.
  return std::make_shared<FakePicture>(path);
}

PicturePtr FakePlatform::EmptyPicture() { return std::make_shared<FakePicture>(L"empty"); }

LocalTime FakePlatform::Now() { return now; }

std::wstring FakePlatform::FormatShortDate(const LocalTime& t) {
  wchar_t buf[32];
  // Example: day 5, month 3, year 2024 gives "05/03/2024".
  std::swprintf(buf, 32, L"%02d/%02d/%04d", t.day, t.month, t.year);
  return buf;
}

std::wstring FakePlatform::FormatTime(const LocalTime& t) {
  wchar_t buf[32];
  // The default `now` gives "13:45:07".
  std::swprintf(buf, 32, L"%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

wchar_t FakePlatform::DecimalSymbol() { return decimal; }
std::string FakePlatform::ToAnsi(const std::wstring& text) { return Latin1(text); }
std::wstring FakePlatform::FromAnsi(const std::string& bytes) { return FromLatin1(bytes); }
int FakePlatform::ScreenWidthTwips() { return screenWidthTwips; }
int FakePlatform::ScreenHeightTwips() { return screenHeightTwips; }
// Fixed at 15, matching the default screen sizes of 1920 * 15 and 1080 * 15.
int FakePlatform::TwipsPerPixel() { return 15; }

std::unique_ptr<PanelView> FakePlatform::CreatePanelView(PanelEvents* events) {
  auto view = std::make_unique<FakePanelView>(events);
  // A pointer that does not own the view; the caller owns it, and the pointer is not cleared when
  // the view is destroyed.
  lastPanelView = view.get();
  ++panelViewsCreated;
  return view;
}

std::unique_ptr<AboutView> FakePlatform::CreateAboutView(AboutEvents* events) {
  auto view = std::make_unique<FakeAboutView>(events);
  lastAboutView = view.get();
  ++aboutViewsCreated;
  return view;
}

void FakePlatform::ResetMousePointer() { ++mousePointerResets; }

// --- file faults ----------------------------------------------------------

bool FakePlatform::HeldByAnother(const std::string& local) {
  // Each true answer uses up one count: 2 gives two failures, then success.
  auto it = sharingViolations.find(local);
  if (it == sharingViolations.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

bool FakePlatform::AppendToFileEnd(const std::wstring& path,
                                   const std::function<std::string(int lastByte)>& bytesFor,
                                   bool* undone, long* errorNumber, std::wstring* errorText) {
  written.push_back(path);
  *undone = true;
  const std::string local = LocalPath(path);
  std::error_code ec;
  const fs::path parent = fs::path(local).parent_path();
  if (local.empty() || (!parent.empty() && !fs::is_directory(parent, ec))) {
    *errorNumber = kSysPathNotFound;
    *errorText = L"The system cannot find the path specified.";
    return false;
  }
  if (fs::is_directory(local, ec)) {
    *errorNumber = kSysAccessDenied;
    *errorText = L"Access is denied.";
    return false;
  }
  // Checked after the path checks, so a missing folder uses up no sharing count.
  if (HeldByAnother(local)) {
    *errorNumber = kSysSharingViolation;
    *errorText = L"The process cannot access the file because it is being used by another process.";
    return false;
  }
  std::string old;
  // A missing file starts empty; only an existing file that cannot be read is an error.
  if (fs::exists(local, ec) && !ReadBytes(local, &old)) {
    *errorNumber = kSysAccessDenied;
    *errorText = L"Access is denied.";
    return false;
  }
  // The callback gets -1 for an empty or missing file, else the last byte as 0 to 255.
  const std::string bytes = bytesFor(old.empty() ? -1 : static_cast<unsigned char>(old.back()));
  const WriteBudget budget = SpendWrite(local, bytes.size());
  // The whole file is rewritten as old bytes plus the part that fits; only the new bytes are
  // charged to the budget.
  const bool ok = WriteBytes(local, old + bytes.substr(0, budget.fits));
  if (budget.killed) throw FakeKilled();
  if (ok && !budget.full) return true;
  // The old bytes are rewritten unless truncateFails is set; `undone` reports whether that rewrite
  // succeeded.
  if (truncateFails)
    *undone = false;
  else
    *undone = WriteBytes(local, old);
  *errorNumber = kSysDiskFull;
  *errorText = L"There is not enough space on the disk.";
  return false;
}

void FakePlatform::Pause(uint32_t ms) { pauses.push_back(ms); }

bool FakePlatform::ReadFileEnd(const std::wstring& path, size_t count, std::string* bytes) {
  std::string all;
  if (!ReadBytes(LocalPath(path), &all)) return false;
  *bytes = all.substr(all.size() - std::min(count, all.size()));
  return true;
}

// Example: bytesUntilFull 10, size 25 and no kill give fits 10, full, room 0. With killAfterBytes
// 4, fits drops to 4, killed clears full, room ends at 6 and killAfterBytes goes back to -1.
FakePlatform::WriteBudget FakePlatform::SpendWrite(const std::string& local, size_t size) {
  uint64_t fits = size;
  bool full = false, killed = false;
  const auto room = bytesUntilFull.find(local);
  if (room != bytesUntilFull.end() && fits > room->second) {
    fits = room->second;
    full = true;
  }
  // Uses >=, so a write that exactly reaches the count is killed after writing all of it, and
  // killAfterBytes 0 kills the next write, even an empty one.
  if (killAfterBytes >= 0 && fits >= static_cast<uint64_t>(killAfterBytes)) {
    fits = static_cast<uint64_t>(killAfterBytes);
    killed = true;
    full = false;
  }
  if (room != bytesUntilFull.end()) room->second -= fits;
  if (killAfterBytes >= 0)
    killAfterBytes = killed ? -1 : killAfterBytes - static_cast<long long>(fits);
  return {static_cast<size_t>(fits), full, killed};
}

}  // namespace zemtar
