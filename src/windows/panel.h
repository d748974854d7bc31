// frmCpanel: the control panel. The model holds every rule (geometry in
// twips, window state, check marks, status, log text); PanelView mirrors it
// on screen and forwards the user's actions through PanelEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/context.h"

namespace zemtar {

enum class WindowState { kNormal, kMinimized, kMaximized };

enum class PanelCommand {
  kFileClose,
  kLogging0,
  kLogging1,
  kLogging2,
  kOpenLogFolder,
  kTessellorConfig,
  kHelp,
  kCheckUpdate,
  kAbout,
};

// Colours in 0x00BBGGRR.
constexpr uint32_t kGreen = 0x00FF00, kWhite = 0xFFFFFF, kRed = 0x0000FF,
                   kBlack = 0x000000, kYellow = 0x00FFFF;

// Sizes of the panel in twips.
constexpr int kPanelClientWidth = 9510, kPanelClientHeight = 3135;  // creation
constexpr int kCollapsedWidth = 3200, kCollapsedHeight = 1035;
constexpr int kExpandedWidth = 7320, kExpandedHeight = 2535;
constexpr int kLampWidth = 2415, kLampHeight = 255;
constexpr int kStatusWidth = 2295, kStatusHeight = 255;

extern const wchar_t kLampToolTip[];
extern const wchar_t kUpdateNotice[];

class PanelEvents {
 public:
  virtual ~PanelEvents() = default;
  virtual void OnLampClick() = 0;
  virtual void OnCommand(PanelCommand cmd) = 0;
  // The user moved or resized the window (outer bounds, twips). Reported
  // after the state change when the window was maximised or restored.
  virtual void OnUserBounds(int left, int top, int width, int height) = 0;
  virtual void OnUserWindowState(WindowState state) = 0;
  // The window's close button.
  virtual void OnCloseButton() = 0;
};

// The view may outlive the call that destroys it when that call comes from
// its own event handler: it must then hide at once and go away later.
class PanelView {
 public:
  virtual ~PanelView() = default;
  // Outer size in twips of a window whose client area is cw x ch twips.
  virtual void OuterSizeForClient(int cw, int ch, int* w, int* h) = 0;
  virtual void SetCaption(const std::wstring& text) = 0;
  // The normal (restored) bounds; a minimised or maximised window keeps
  // its state and comes back to these bounds.
  virtual void SetBounds(int left, int top, int width, int height) = 0;
  virtual void SetWindowState(WindowState state) = 0;
  virtual void SetLogBox(int left, int top, int width, int height) = 0;
  // The whole text; the caret goes to its end.
  virtual void SetLogText(const std::wstring& text) = 0;
  // The text grows by `added` at its end; the caret goes to its end.
  virtual void AppendLogText(const std::wstring& added) = 0;
  // Painted with the window's next paint (while a map is made, the wait for
  // the renderer paints the server's own windows).
  virtual void SetStatus(uint32_t lamp, uint32_t textColour, const std::wstring& text) = 0;
  virtual void SetLoggingChecks(bool c0, bool c1, bool c2) = 0;
  virtual void Show() = 0;
};

class ControlPanel : public PanelEvents {
 public:
  explicit ControlPanel(Context& ctx);
  ~ControlPanel() override;

  void Load();

  // Public procedures of the panel.
  void lblStatus_Click();
  void mnuShowLogging_Click(int16_t index);
  void SetLoggingCheck(int index, bool checked);
  bool LoggingCheck(int index) const;
  void ShowStatus(uint32_t lamp, uint32_t textColour, const std::wstring& text);

  // Log window.
  const std::wstring& LogText() const { return logText_; }
  void SetLogText(const std::wstring& text);
  // `added` at the end of the log window's text: only what changes is
  // copied (a log line is a few dozen characters, the text thousands).
  void AppendLogText(const std::wstring& added);

  // Geometry (outer, twips) as the window has it now: the maximised bounds
  // while maximised, the normal bounds otherwise.
  int Left() const { return Current().left; }
  int Top() const { return Current().top; }
  int Width() const { return Current().width; }
  int Height() const { return Current().height; }
  // Where the window stands when neither minimised nor maximised.
  int NormalLeft() const { return normal_.left; }
  int NormalTop() const { return normal_.top; }
  WindowState State() const { return state_; }
  void SetSize(int width, int height);
  void Move(int left, int top);
  void SetState(WindowState state);
  void Show();
  int16_t SavedHeight() const { return SavedHeight_; }
  int16_t SavedWidth() const { return SavedWidth_; }
  int LogLeft() const { return logLeft_; }
  int LogTop() const { return logTop_; }
  int LogWidth() const { return logWidth_; }
  int LogHeight() const { return logHeight_; }
  uint32_t LampColour() const { return lamp_; }
  uint32_t TextColour() const { return textColour_; }
  const std::wstring& StatusText() const { return statusText_; }
  const std::wstring& Caption() const { return caption_; }
  bool Visible() const { return visible_; }

  // PanelEvents. A failure inside one of them is shown in a box: it must
  // not leave through the window's message handler.
  void OnLampClick() override;
  void OnCommand(PanelCommand cmd) override;
  void OnUserBounds(int left, int top, int width, int height) override;
  void OnUserWindowState(WindowState state) override;
  void OnCloseButton() override;

 private:
  struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
  };
  friend void UnloadPanel(Context& ctx);

  const Rect& Current() const {
    return state_ == WindowState::kMaximized ? maximized_ : normal_;
  }
  void Resized();
  void MirrorChecks();
  void Command(PanelCommand cmd);

  Context& ctx_;
  std::unique_ptr<PanelView> view_;
  Rect normal_, maximized_;
  WindowState state_ = WindowState::kNormal;
  bool visible_ = false;
  bool unloading_ = false;
  int16_t SavedHeight_ = 0, SavedWidth_ = 0;
  int logLeft_ = 240, logTop_ = 480, logWidth_ = 5000, logHeight_ = 1200;
  bool checks_[3] = {true, false, false};
  uint32_t lamp_ = kGreen, textColour_ = kBlack;
  std::wstring statusText_ = L"waiting for request";
  std::wstring caption_;
  std::wstring logText_;
};

// The panel, created and loaded first when absent. A panel being loaded
// counts as existing.
ControlPanel& Panel(Context& ctx);
// The panel for a status or log line: as Panel, except that while the
// server is being released a closed panel stays closed (null).
ControlPanel* PanelForOutput(Context& ctx);
// Unloading: saves the settings, then forgets the panel. Nothing happens
// when there is no panel.
void UnloadPanel(Context& ctx);
// The status lamp (codes 0, 1, 99); MapError overrides every code.
void SetStatus(Context& ctx, int16_t code, const std::wstring& text);
// The status of a map being requested (code 1) with how far the renderer
// is: "Requesting a new map: tiles 12 of 40". While MapError holds the
// status stays that of code 99, as for code 1.
void ShowMapProgress(Context& ctx, int done, int total);

}  // namespace zemtar
