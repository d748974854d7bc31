// Drives tessellor.exe under Wine against a tile server on the loopback
// interface, and reads back what it wrote.
//
// The Wine prefix comes from tests/wine_env.sh (ZEMTAR_WINEPREFIX,
// ZEMTAR_WINE_USER); the program is $TESSELLOR_EXE or
// $ZEMTAR_WIN64_DIR/tessellor.exe, run from its build folder so that the
// geography data beside it is found. Paths named "win" are Windows paths
// inside the prefix (C:\...).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gif_reader.h"
#include "wine/prefix.h"

namespace tess {

using Result = wineprefix::Run;

// --- the prefix ----------------------------------------------------------
using wineprefix::Exists;
using wineprefix::JoinedFiles;
using wineprefix::Prefix;
using wineprefix::ReadFile;
using wineprefix::Remove;
using wineprefix::UnixPath;  // C:\a\b -> <prefix>/drive_c/a/b
using wineprefix::WriteFile;  // makes its folders

// %APPDATA%\ZEMTAR\tessellor of the Wine user.
std::string DataFolderWin();
// Removes the data folder (settings, cache, logs): a first start.
void ResetDataFolder();
// Writes tessellor.ini: section -> key -> value.
using Ini = std::map<std::string, std::map<std::string, std::string>>;
void WriteIni(const Ini& ini);
// All of the renderer's daily logs, oldest first.
std::string RendererLog();
// The tile counts of the last map in the renderer's log, and its failed
// tiles by reason ("3 HTTP 404, 1 time-out"; empty when none failed).
// `revalidated`: of the tiles from the cache, those the server confirmed.
struct TileCounts {
  int cache = -1, fetched = -1, failed = -1;
  std::string reasons;
  int revalidated = -1;
};
TileCounts LastCounts();
// The renderer's tile cache (unix path), and the tiles in it
// (<source folder>/z/x/y.png).
std::string CacheDir();
std::vector<std::string> CachedTiles();
// The folder of the tile source `urlTemplate` in the cache (unix path): the
// one whose source.txt names it; empty when there is none.
std::string SourceDir(const std::string& urlTemplate);
// The tile server's address the renderer uses without settings.
constexpr char kDefaultTileUrl[] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
// The last line of the renderer's log.
std::string LastLogLine();

// --- the program -----------------------------------------------------------
std::string TessellorExe();  // unix path
// Runs tessellor.exe with the request unquoted after the program, as the map
// server starts it (runs of blanks become one); no request: the
// configuration panel.
Result RunTessellor(const std::string& request,
                    std::chrono::seconds limit = std::chrono::seconds(90));
// Any program under Wine, from drive C.
Result RunWine(const std::vector<std::string>& args,
               std::chrono::seconds limit = std::chrono::seconds(90));
// What a failed run left to go by: its exit (or the time limit that ended
// it), what it wrote to standard error and the renderer's log.
std::string Explain(const Result& run);

// A request as the map server writes it ("." decimals unless given as text).
struct MapRequest {
  std::string filenameWin = "C:\\tessellor-e2e\\map.gif";
  int width = 640, height = 480;
  double lat1 = 52.5, lon1 = 4.5, lat2 = 51.5, lon2 = 6;
  int magnify = 0;
  std::string Text() const;
};

// The GIF at `winPath`, decoded; nullopt (with *why) when missing or broken.
std::optional<gif_reader::Picture> ReadGif(const std::string& winPath, std::string* why);
// Runs `req` (60 s at most), expecting exit code 0 and a whole GIF: the
// picture, or a failed test (and an empty picture). `run` (optional) gets
// the run.
gif_reader::Picture DrawMap(const MapRequest& req, Result* run = nullptr);

// --- the tile server ---------------------------------------------------------
// tile_server.py on 127.0.0.1 at a free port, for the life of the object.
class TileServer {
 public:
  // Plain HTTP, or HTTPS with the certificate chain and key in these PEM
  // files (unix paths).
  struct Tls {
    std::string certPem, keyPem;
  };
  TileServer();  // starts it; throws when it does not come up
  explicit TileServer(const Tls& tls);
  ~TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:<port>/{z}/{x}/{y}.png (https:// and `host` for TLS).
  std::string UrlTemplate(const std::string& host = "127.0.0.1") const;
  // Switches behaviour: "ok", "404", "500", "garbage", "slow", ... (the
  // modes of tile_server.py).
  void SetMode(const std::string& mode);
  void SetMaxAge(int seconds);
  void SetDelay(double seconds);
  void SetLatencyMs(int ms);  // added before every tile answer
  void SetBombBytes(int bytes);
  // The bytes of a tile the cut modes send before closing (-1: all but
  // the last 12).
  void SetCutBytes(int bytes);
  // Retry-After of its 429 and 503 answers ("" for none).
  void SetRetryAfter(const std::string& value);
  // Connections that asked for tiles so far, and the most open at once.
  struct Connections {
    int opened = 0, maxOpen = 0;
  };
  Connections Stats();
  // Stops it (the port then refuses connections); the destructor does too.
  void Stop();

  // Every tile request so far, e.g. {"GET", "/5/16/10.png", "200", inm, ims}.
  struct Hit {
    std::string method, path, status, ifNoneMatch, ifModifiedSince, userAgent;
    int z = -1, x = -1, y = -1;
    int connection = 0;  // numbered by the server in the order they came
  };
  std::vector<Hit> Hits() const;
  void ClearHits();

 private:
  void Start(const Tls* tls);
  std::string Control(const std::string& path);
  bool tls_ = false;
  int pid_ = -1;
  int port_ = 0;
  int controlPort_ = 0;
  std::string dir_;
};

// An ini pointing the renderer at `server`, with the cache in its default
// place and no grid or scale bar (so tile pixels are not covered by them).
Ini IniFor(const TileServer& server);

}  // namespace tess
