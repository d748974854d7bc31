/*
 * Fills the about window's texts from the context and the platform's version record, centres the
 * window's outer size on the screen, and shows it through a view the platform creates. OpenAbout
 * and CloseAbout keep at most one window in ctx.about, and the link passes the shown address to
 * the shell.
 */
#include "windows/about.h"

#include <cwctype>

namespace zemtar {

const wchar_t kAboutAuthor[] = L"by the ZEMTAR map server team";
const wchar_t kAboutDescription[] =
    L"This program will create a UIView map from internet and update the "
    L"UIView window with it. \r\nfor more information see the helpfile.";
const wchar_t kNoLegalNotice[] = L"Not set in Project!";

AboutWindow::AboutWindow(Context& ctx)
    : ctx_(ctx), view_(ctx.os.CreateAboutView(this)) {}

AboutWindow::~AboutWindow() = default;

void AboutWindow::Load() {
  texts_.caption = L"About " + ctx_.AppFullName;
  texts_.fullName = ctx_.AppFullName;
  texts_.author = kAboutAuthor;
  texts_.description = kAboutDescription;
  texts_.webAddress = ctx_.ProjectPage();
  texts_.moreInfo = MoreInfoCaption(texts_.webAddress);
  texts_.legalTitle = L"Legal";
  texts_.legal = ctx_.os.Version().legalCopyright;
  if (texts_.legal.empty()) texts_.legal = kNoLegalNotice;
  texts_.disclaimer = L"";
  texts_.ok = L"&OK";

  int width = 0, height = 0;
  view_->OuterSizeForClient(kAboutClientWidth, kAboutClientHeight, &width,
                            &height);
  // Centred on the outer size: a 28800 twip screen and a 6600 twip window give (28800 - 6600) / 2
  // = 11100, and odd remainders are truncated.
  left_ = (ctx_.os.ScreenWidthTwips() - width) / 2;
  top_ = (ctx_.os.ScreenHeightTwips() - height) / 2;
  view_->Show(texts_, left_, top_);
}

void AboutWindow::OnOk() { CloseAbout(ctx_); }

void AboutWindow::OnLinkClick() {
  // The shell may let messages through, and OK may close this window meanwhile.
  const std::wstring address = texts_.webAddress;
  OpenInBrowser(ctx_, address);
}

std::wstring MoreInfoCaption(const std::wstring& target) {
  auto startsWith = [&](const wchar_t* prefix) {
    const std::wstring p = prefix;
    if (target.size() <= p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (static_cast<wchar_t>(std::towlower(target[i])) != p[i]) return false;
    }
    return true;
  };
  if (startsWith(L"http://") || startsWith(L"https://")) return L"More information on this website";
  return L"More information in the help file";
}

void OpenAbout(Context& ctx) {
  if (ctx.about) return;
  ctx.about = std::make_unique<AboutWindow>(ctx);
  try {
    ctx.about->Load();
  } catch (...) {
    ctx.about.reset();
    throw;
  }
}

void CloseAbout(Context& ctx) {
  if (!ctx.about) return;
  ctx.os.ResetMousePointer();
  ctx.about.reset();
}

void OpenInBrowser(Context& ctx, const std::wstring& target) {
  ctx.os.ShellOpen(target, kSwNormal);
}

}  // namespace zemtar
