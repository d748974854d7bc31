// frmAbout and OpenInBrowser.
#pragma once

#include <string>

#include "common/context.h"

namespace zemtar {

extern const wchar_t kAboutAuthor[];
extern const wchar_t kAboutWebAddress[];
extern const wchar_t kAboutDescription[];

class AboutEvents {
 public:
  virtual ~AboutEvents() = default;
  virtual void OnOk() = 0;
  virtual void OnLinkClick() = 0;
};

struct AboutTexts {
  std::wstring caption, fullName, author, description, moreInfo, webAddress,
      legalTitle, legal, disclaimer, ok;
};

class AboutView {
 public:
  virtual ~AboutView() = default;
  // Builds the window (client 6360 x 4020 twips) with the texts, topmost,
  // centred on the screen, and shows it modeless.
  virtual void Show(const AboutTexts& texts) = 0;
};

class AboutWindow : public AboutEvents {
 public:
  explicit AboutWindow(Context& ctx);
  ~AboutWindow() override;
  void Load();
  const AboutTexts& Texts() const { return texts_; }
  void OnOk() override;
  void OnLinkClick() override;

 private:
  Context& ctx_;
  AboutTexts texts_;
  std::unique_ptr<AboutView> view_;
};

// Opens the about window, or leaves the open one as it is.
void OpenAbout(Context& ctx);
void CloseAbout(Context& ctx);
void OpenInBrowser(Context& ctx, const std::wstring& target);

}  // namespace zemtar
