/*
 * Checks the about window against a fake platform and fake views: the texts it shows and where it
 * is placed, that only one window is open at a time, which caption the link gets, and what the
 * link opens.
 */
#include "windows/about.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "windows/fake/fake_views.h"

namespace zemtar {
namespace {

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.SetTitles(); }
  // The view the platform created last; valid only after an OpenAbout has made one.
  FakeAboutView& View() { return *os_.lastAboutView; }

  FakePlatform os_;
  Context ctx_{os_};
};

TEST_F(AboutTest, ShowsItsTextsCentredOnScreen) {
  const struct {
    const wchar_t* legalField;
    const wchar_t* legal;
  } cases[] = {
      {L"(c) 2024 ZEMTAR", L"(c) 2024 ZEMTAR"},
      {L"", L"Not set in Project!"},
  };
  for (const auto& c : cases) {
    os_.version.legalCopyright = c.legalField;
    OpenAbout(ctx_);
    ASSERT_TRUE(View().shown);
    const AboutTexts& t = View().texts;
    EXPECT_EQ(t.caption, L"About V2.0.1 UI-View ZEMTARsvr");
    EXPECT_EQ(t.fullName, L"V2.0.1 UI-View ZEMTARsvr");
    EXPECT_EQ(t.description,
              L"This program will create a UIView map from internet and update "
              L"the UIView window with it. \r\nfor more information see the "
              L"helpfile.");
    EXPECT_EQ(t.moreInfo, L"More information in the help file");
    EXPECT_EQ(t.legalTitle, L"Legal");
    EXPECT_EQ(t.legal, c.legal);
    EXPECT_EQ(t.disclaimer, L"");
    EXPECT_EQ(t.ok, L"&OK");
    // Screen 28800 x 16200; fake outer size 6600 x 4545.
    EXPECT_EQ(View().left, 11100);
    EXPECT_EQ(View().top, 5827);
    // Closed so that the next case's OpenAbout builds a new view with that case's legal text
    // instead of keeping this one.
    CloseAbout(ctx_);
  }
}

TEST_F(AboutTest, OneWindowAtATime) {
  OpenAbout(ctx_);
  FakeAboutView* first = &View();
  ctx_.AppFullName = L"changed";
  // The open window is kept: no second view is made, and its texts still hold the old name.
  OpenAbout(ctx_);
  EXPECT_EQ(os_.aboutViewsCreated, 1);
  EXPECT_EQ(first->texts.fullName, L"V2.0.1 UI-View ZEMTARsvr");

  // Sent through the view's events pointer, as a click on OK would be.
  first->events->OnOk();
  EXPECT_EQ(ctx_.about, nullptr);
  EXPECT_EQ(os_.mousePointerResets, 1);

  OpenAbout(ctx_);
  EXPECT_EQ(os_.aboutViewsCreated, 2);
  EXPECT_EQ(View().texts.fullName, L"changed");
}

// The caption says what the link under it leads to.
TEST(AboutCaption, NamesWhatTheLinkOpens) {
  const struct {
    const wchar_t* target;
    const wchar_t* caption;
  } cases[] = {
      {L"https://zemtar.example.org/", L"More information on this website"},
      {L"HTTP://zemtar.example.org/help", L"More information on this website"},
      {L"C:\\Program Files\\ZEMTAR\\Map Server\\zemtarsvr.html",
       L"More information in the help file"},
      {L"\\\\nas\\tools\\zemtarsvr.html", L"More information in the help file"},
      {L"C:\\https\\zemtarsvr.html", L"More information in the help file"},
      {L"https://", L"More information in the help file"},
  };
  // The last two targets hold the scheme but do not start with it, or are no longer than it, so
  // they name the help file.
  for (const auto& c : cases) EXPECT_EQ(MoreInfoCaption(c.target), c.caption) << c.target;
}

TEST_F(AboutTest, LinkOpensTheHelpFileBesideTheLibrary) {
  OpenAbout(ctx_);
  const std::wstring help = os_.LibraryFolder() + L"\\" + os_.ModuleName() + L".html";
  EXPECT_EQ(View().texts.webAddress, help);
  View().events->OnLinkClick();
  ASSERT_EQ(os_.shellOpens.size(), 1u);
  EXPECT_EQ(os_.shellOpens[0], std::make_pair(help, int{kSwNormal}));
}

}  // namespace
}  // namespace zemtar
