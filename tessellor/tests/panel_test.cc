// Tessellor's settings panel, worked through its window as a user would
// (panelprobe.exe): what is typed and confirmed is saved, a bad value is
// said and saves nothing, Cancel saves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// The probe's output: "panel", warnings, "exit N".
std::string Probe(const std::vector<std::string>& steps) {
  std::vector<std::string> args{(fs::path(TessellorExe()).parent_path() / "panelprobe.exe").string(),
                                "Z:" + TessellorExe()};
  args.insert(args.end(), steps.begin(), steps.end());
  Result run = RunWine(args, std::chrono::seconds(120));
  std::string out = run.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out + (run.exitCode ? "probe exit " + std::to_string(run.exitCode) + "\n" : "");
}

std::string Settings() { return ReadFile(DataFolderWin() + "\\tessellor.ini").value_or(""); }

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataFolder();
    WriteIni({{"Tiles", {{"Contact", "before@example.org"}}}, {"Cache", {{"LimitMB", "250"}}}});
  }
};

// Control numbers of the panel's contact and cache size fields.
const std::string kContact = "303", kLimit = "306";

TEST_F(Panel, WhatIsTypedAndConfirmedIsSaved) {
  const std::string out = Probe({kContact + "=probe@example.org", kLimit + "=123", "ok"});
  EXPECT_EQ(out, "panel\nexit 0\n");
  const std::string ini = Settings();
  EXPECT_NE(ini.find("Contact=probe@example.org"), std::string::npos) << ini;
  EXPECT_NE(ini.find("LimitMB=123"), std::string::npos) << ini;
}

TEST_F(Panel, ABadValueIsSaidAndCancelSavesNothing) {
  const std::string before = Settings();
  const std::string out = Probe({kContact + "=probe@example.org", kLimit + "=lots", "ok", "cancel"});
  EXPECT_EQ(out.rfind("panel\nwarning: ", 0), 0u) << out;
  EXPECT_NE(out.find("size limit"), std::string::npos) << out;
  EXPECT_NE(out.find("\nexit "), std::string::npos) << out;
  EXPECT_EQ(Settings(), before);
}

// Control numbers of the panel's source list, tile address and attribution.
const std::string kSource = "316", kUrl = "301", kAttribution = "302";

// The settings file holds each of `lines`; returns its text.
std::string ExpectSaved(const std::vector<std::string>& lines) {
  const std::string ini = Settings();
  for (const std::string& line : lines)
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
  return ini;
}

TEST_F(Panel, AKnownSourceShowsItsOwnValuesGreyedAndSavesThem) {
  const std::string out = Probe({"?" + kSource, kSource + "#1", "?" + kUrl, "?" + kAttribution,
                                 // Greyed for the user; what a program puts there is not saved.
                                 kUrl + "=http://127.0.0.1:9/{z}/{x}/{y}.png", "ok"});
  EXPECT_EQ(out,
            "panel\n"
            "316: OpenStreetMap: the standard map\n"
            "301: https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png (greyed)\n"
            "302: Map data: \u00A9 OpenStreetMap contributors, SRTM | Map style: \u00A9 "
            "OpenTopoMap (CC-BY-SA) (greyed)\n"
            "exit 0\n");
  const std::string ini =
      ExpectSaved({"Source=opentopomap", "Url=https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png",
                   "Subdomains=abc", "MaxZoom=17", "Contact=before@example.org"});
  EXPECT_EQ(ini.find("127.0.0.1"), std::string::npos) << ini;
}

// An earlier version's file with an address of its own: Custom, whose
// fields come back as they were after another source was looked at.
TEST_F(Panel, AnEarlierVersionsOwnAddressIsCustomAndComesBack) {
  WriteIni({{"Tiles",
             {{"Url", "http://127.0.0.1:8080/{z}/{x}/{y}.png"}, {"Attribution", "Club tiles"}}}});
  const std::string out =
      Probe({"?" + kSource, "?" + kUrl, kSource + "#0", "?" + kUrl, kSource + "#3", "?" + kUrl,
             "?" + kAttribution, kUrl + "=http://127.0.0.1:9090/{z}/{x}/{y}.png", "ok"});
  EXPECT_EQ(out,
            "panel\n"
            "316: Custom: the tile address and attribution below\n"
            "301: http://127.0.0.1:8080/{z}/{x}/{y}.png\n"
            "301: https://tile.openstreetmap.org/{z}/{x}/{y}.png (greyed)\n"
            "301: http://127.0.0.1:8080/{z}/{x}/{y}.png\n"
            "302: Club tiles\n"
            "exit 0\n");
  ExpectSaved({"Source=custom", "Url=http://127.0.0.1:9090/{z}/{x}/{y}.png",
               "Attribution=Club tiles", "MaxZoom=19"});
}

// Control numbers of the contact and the map files list.
const std::string kMapFiles = "318";

// The map files source asks no tile server: the tile server's fields are
// greyed, the address and attribution empty, and Custom's come back after
// it. The map files list is checked like the other fields and saved with
// the source; the tile values saved before are kept for the next tile
// source.
TEST_F(Panel, TheMapFilesSourceGreysTheTileServerAndSavesTheList) {
  WriteIni({{"Tiles",
             {{"Url", "http://127.0.0.1:8080/{z}/{x}/{y}.png"}, {"Attribution", "Club tiles"}}}});
  std::string out = Probe({kSource + "#2", "?" + kSource, "?" + kUrl, "?" + kAttribution,
                           "?" + kContact, kSource + "#3", "?" + kUrl, "?" + kContact,
                           kSource + "#2", kMapFiles + "=maps", "ok",
                           kMapFiles + "=C:\\Maps\\holland.map; D:\\Maps", "ok"});
  EXPECT_EQ(out,
            "panel\n"
            "316: Offline map files: the map files below, no tile server\n"
            "301:  (greyed)\n"
            "302:  (greyed)\n"
            "303:  (greyed)\n"
            "301: http://127.0.0.1:8080/{z}/{x}/{y}.png\n"
            "303: \n"
            "warning: The map files list must be full paths of map files (.map) or folders, such "
            "as C:\\Maps\\Europe, separated by ;.\n"
            "exit 0\n");
  ExpectSaved({"Source=mapfiles", "MapFiles=C:\\Maps\\holland.map; D:\\Maps",
               "Url=http://127.0.0.1:8080/{z}/{x}/{y}.png", "Attribution=Club tiles"});

  // Opened again: the source and the list as saved.
  out = Probe({"?" + kSource, "?" + kMapFiles, "?" + kUrl, "cancel"});
  EXPECT_EQ(out,
            "panel\n"
            "316: Offline map files: the map files below, no tile server\n"
            "318: C:\\Maps\\holland.map; D:\\Maps\n"
            "301:  (greyed)\n"
            "exit 0\n");
}

}  // namespace
}  // namespace tess
