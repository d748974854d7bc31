// Views for native tests: they record what the models mirror to them.
#pragma once

#include <string>

#include "windows/about.h"
#include "windows/panel.h"

namespace zemtar {

class FakePanelView : public PanelView {
 public:
  explicit FakePanelView(PanelEvents* e) : events(e) {}
  // A frame of 8 pixels a side, a caption and a menu bar of 19 pixels each.
  void OuterSizeForClient(int cw, int ch, int* w, int* h) override {
    *w = cw + 2 * 8 * 15;
    *h = ch + 2 * 8 * 15 + 2 * 19 * 15;
  }
  void SetCaption(const std::wstring& t) override { caption = t; }
  void SetBounds(int l, int t, int w, int h) override {
    left = l, top = t, width = w, height = h;
  }
  void SetWindowState(WindowState s) override { state = s; }
  void SetLogBox(int l, int t, int w, int h) override {
    logLeft = l, logTop = t, logWidth = w, logHeight = h;
  }
  void SetLogText(const std::wstring& t) override { logText = t; }
  void AppendLogText(const std::wstring& t) override { logText += t; }
  void SetStatus(uint32_t l, uint32_t tc, const std::wstring& t) override {
    lamp = l, textColour = tc, statusText = t;
  }
  void SetLoggingChecks(bool a, bool b, bool c) override {
    checks[0] = a, checks[1] = b, checks[2] = c;
  }
  void Show() override { shown = true; }

  PanelEvents* events;
  std::wstring caption, logText, statusText;
  int left = 0, top = 0, width = 0, height = 0;
  int logLeft = 0, logTop = 0, logWidth = 0, logHeight = 0;
  WindowState state = WindowState::kNormal;
  uint32_t lamp = 0, textColour = 0;
  bool checks[3] = {false, false, false};
  bool shown = false;
};

class FakeAboutView : public AboutView {
 public:
  explicit FakeAboutView(AboutEvents* e) : events(e) {}
  // The same frame as FakePanelView, without a menu bar.
  void OuterSizeForClient(int cw, int ch, int* w, int* h) override {
    *w = cw + 2 * 8 * 15;
    *h = ch + 2 * 8 * 15 + 19 * 15;
  }
  void Show(const AboutTexts& t, int l, int tp) override {
    texts = t;
    left = l, top = tp;
    shown = true;
  }
  AboutEvents* events;
  AboutTexts texts;
  int left = 0, top = 0;
  bool shown = false;
};

}  // namespace zemtar
