// frmAbout and OpenInBrowser.
#pragma once

#include <memory>
#include <string>

#include "common/context.h"

namespace zemtar {

extern const wchar_t kAboutAuthor[];
extern const wchar_t kAboutDescription[];
extern const wchar_t kNoLegalNotice[];

// Client area of the about window, twips.
constexpr int kAboutClientWidth = 6360, kAboutClientHeight = 4020;

class AboutEvents {
 public:
  virtual ~AboutEvents() = default;
  // The OK button and the window's close button.
  virtual void OnOk() = 0;
  virtual void OnLinkClick() = 0;
};

struct AboutTexts {
  std::wstring caption, fullName, author, description, moreInfo, webAddress,
      legalTitle, legal, disclaimer, ok;
};

// Like PanelView, a view destroyed from its own handler hides at once and
// goes away later.
class AboutView {
 public:
  virtual ~AboutView() = default;
  // Outer size in twips of a window whose client area is cw x ch twips.
  virtual void OuterSizeForClient(int cw, int ch, int* w, int* h) = 0;
  // Builds the window (client 6360 x 4020 twips) with the texts, topmost,
  // at left/top (outer, twips), and shows it modeless.
  virtual void Show(const AboutTexts& texts, int left, int top) = 0;
};

class AboutWindow : public AboutEvents {
 public:
  explicit AboutWindow(Context& ctx);
  ~AboutWindow() override;
  void Load();
  const AboutTexts& Texts() const { return texts_; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  void OnOk() override;
  void OnLinkClick() override;

 private:
  Context& ctx_;
  AboutTexts texts_;
  int left_ = 0, top_ = 0;
  std::unique_ptr<AboutView> view_;
};

// The caption over the link: what the link leads to, a web site or the help
// file.
std::wstring MoreInfoCaption(const std::wstring& target);

// Opens the about window, or leaves the open one as it is.
void OpenAbout(Context& ctx);
// Unloads the about window (resetting the mouse pointer) when it is open.
void CloseAbout(Context& ctx);
// The shell's "open" on a file or web address; its result is not looked at.
void OpenInBrowser(Context& ctx, const std::wstring& target);

}  // namespace zemtar
