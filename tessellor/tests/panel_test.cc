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

}  // namespace
}  // namespace tess
