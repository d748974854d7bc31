#include "windows/panel.h"

#include "common/error.h"
#include "common/numeric.h"
#include "logging/logging.h"
#include "renderer/renderer.h"
#include "settings/settings.h"
#include "windows/about.h"

namespace zemtar {

const wchar_t kLampToolTip[] =
    L"click here to show or hide the mapserver messages";
const wchar_t kUpdateNotice[] =
    L"please use ZEMTAR Updater to check on new versions";

namespace {

constexpr int kLogLeft = 240, kLogTop = 480;
constexpr int kLogMinWidth = 5000, kLogMinHeight = 1200;
constexpr int kErrNoSuchControl = 340;

const wchar_t* const kLoggingLines[3] = {
    L"User unselected the Logging option",
    L"User selected the Logging option (Errors messages only)",
    L"User selected the Logging option (all messages)",
};

void CheckLoggingIndex(int index) {
  if (index < 0 || index > 2)
    throw VbError(kErrNoSuchControl, L"Control array element '" +
                                         std::to_wstring(index) +
                                         L"' doesn't exist");
}

// The way an untrapped error of a window's handler is shown to the user.
void ShowHandlerError(Context& ctx, const VbError& e) {
  ctx.os.ShowMessage(RunTimeErrorText(e),
                    ctx.AppFullName, kMbOk | kMbIconStop);
}

template <typename F>
void Guarded(Context& ctx, F&& f) {
  try {
    f();
  } catch (const VbError& e) {
    ShowHandlerError(ctx, e);
  }
}

}  // namespace

ControlPanel::ControlPanel(Context& ctx)
    : ctx_(ctx), view_(ctx.os.CreatePanelView(this)) {
  view_->OuterSizeForClient(kPanelClientWidth, kPanelClientHeight,
                            &normal_.width, &normal_.height);
  view_->SetBounds(normal_.left, normal_.top, normal_.width, normal_.height);
  view_->SetStatus(lamp_, textColour_, statusText_);
  MirrorChecks();
  Resized();
}

ControlPanel::~ControlPanel() = default;

void ControlPanel::Load() {
  ctx_.SetTitles();
  caption_ = ctx_.AppFullName;
  view_->SetCaption(caption_);
  // The panel shows the settings in force. They were read from the file
  // when the server started and may have changed since (a map size chosen
  // from the host's menu while the panel was closed): reading the file
  // again here would undo such a change.
  for (int i = 0; i < 3; ++i) checks_[i] = (i == ctx_.LogLevel);
  MirrorChecks();
  Move(ctx_.PanelLeft, ctx_.PanelTop);
  Show();
  // The window still has its creation size: this remembers it and
  // collapses the panel.
  lblStatus_Click();
}

void ControlPanel::lblStatus_Click() {
  if (Height() == kCollapsedHeight && Width() == kCollapsedWidth) {
    if (SavedHeight_ <= kExpandedHeight || SavedWidth_ <= kExpandedWidth)
      SetSize(kExpandedWidth, kExpandedHeight);
    else
      SetSize(SavedWidth_, SavedHeight_);
    return;
  }
  if (state_ == WindowState::kMaximized) SetState(WindowState::kNormal);
  // A window larger than the 16-bit range (a wide desktop, or a small
  // twips-per-pixel ratio) is remembered at the largest size that fits.
  SavedHeight_ = ClampToInt16(Height());
  SavedWidth_ = ClampToInt16(Width());
  SetSize(kCollapsedWidth, kCollapsedHeight);
}

void ControlPanel::mnuShowLogging_Click(int16_t index) {
  CheckLoggingIndex(index);
  // Choosing the option in force keeps it: taking the mark away would leave
  // the menu showing an option that is not the one in use.
  if (checks_[index]) {
    MirrorChecks();
    return;
  }
  for (int i = 0; i < 3; ++i) checks_[i] = (i == index);
  MirrorChecks();
  ctx_.LogLevel = index;
  LogMessage(ctx_, L"I", kLoggingLines[index]);
}

void ControlPanel::SetLoggingCheck(int index, bool checked) {
  CheckLoggingIndex(index);
  checks_[index] = checked;
  MirrorChecks();
}

bool ControlPanel::LoggingCheck(int index) const {
  CheckLoggingIndex(index);
  return checks_[index];
}

void ControlPanel::ShowStatus(uint32_t lamp, uint32_t textColour,
                              const std::wstring& text) {
  lamp_ = lamp;
  textColour_ = textColour;
  statusText_ = text;
  view_->SetStatus(lamp_, textColour_, statusText_);
}

void ControlPanel::SetLogText(const std::wstring& text) {
  logText_ = text;
  view_->SetLogText(logText_);
}

void ControlPanel::AppendLogText(const std::wstring& added) {
  logText_ += added;
  view_->AppendLogText(added);
}

void ControlPanel::SetSize(int width, int height) {
  normal_.width = width;
  normal_.height = height;
  view_->SetBounds(normal_.left, normal_.top, normal_.width, normal_.height);
  Resized();
}

void ControlPanel::Move(int left, int top) {
  normal_.left = left;
  normal_.top = top;
  view_->SetBounds(normal_.left, normal_.top, normal_.width, normal_.height);
}

void ControlPanel::SetState(WindowState state) {
  state_ = state;
  view_->SetWindowState(state_);
  Resized();
}

void ControlPanel::Show() {
  visible_ = true;
  view_->Show();
}

void ControlPanel::Resized() {
  int h = ClampToInt16(Height() - kLogTop - 840);
  if (h < kLogMinHeight) h = kLogMinHeight;
  int w = ClampToInt16(Width() - kLogLeft - 240);
  if (w < kLogMinWidth) w = kLogMinWidth;
  logLeft_ = kLogLeft;
  logTop_ = kLogTop;
  logWidth_ = w;
  logHeight_ = h;
  view_->SetLogBox(logLeft_, logTop_, logWidth_, logHeight_);
}

void ControlPanel::MirrorChecks() {
  view_->SetLoggingChecks(checks_[0], checks_[1], checks_[2]);
}

void ControlPanel::OnLampClick() {
  Guarded(ctx_, [this] { lblStatus_Click(); });
}

void ControlPanel::OnCommand(PanelCommand cmd) {
  // Closing destroys this panel: nothing of it may be used afterwards.
  Context& ctx = ctx_;
  Guarded(ctx, [this, cmd] { Command(cmd); });
}

void ControlPanel::Command(PanelCommand cmd) {
  switch (cmd) {
    case PanelCommand::kFileClose:
      UnloadPanel(ctx_);
      return;
    case PanelCommand::kLogging0:
      return mnuShowLogging_Click(0);
    case PanelCommand::kLogging1:
      return mnuShowLogging_Click(1);
    case PanelCommand::kLogging2:
      return mnuShowLogging_Click(2);
    case PanelCommand::kOpenLogFolder:
      return OpenLogFolder(ctx_);
    case PanelCommand::kTessellorConfig:
      return StartRendererConfig(ctx_);
    case PanelCommand::kHelp:
      return OpenInBrowser(ctx_, ctx_.HelpFile);
    case PanelCommand::kCheckUpdate:
      return ctx_.os.ShowMessage(kUpdateNotice, ctx_.AppFullName,
                                kMbOk | kMbIconInformation);
    case PanelCommand::kAbout:
      return OpenAbout(ctx_);
  }
}

void ControlPanel::OnUserBounds(int left, int top, int width, int height) {
  Rect r{left, top, width, height};
  if (state_ == WindowState::kMaximized)
    maximized_ = r;
  else if (state_ == WindowState::kNormal)
    normal_ = r;
  else
    return;  // the parked position of a minimised window means nothing
  Resized();
}

void ControlPanel::OnUserWindowState(WindowState state) {
  if (state == state_) return;
  state_ = state;
  Resized();
}

void ControlPanel::OnCloseButton() {
  Context& ctx = ctx_;
  Guarded(ctx, [&ctx] { UnloadPanel(ctx); });
}

ControlPanel& Panel(Context& ctx) {
  if (!ctx.panel) {
    // Stored before loading: the settings load and the log lines of the
    // loading reach this panel instead of creating another.
    ctx.panel = std::make_unique<ControlPanel>(ctx);
    try {
      ctx.panel->Load();
    } catch (...) {
      // A half-loaded panel would never be shown; the next use starts over.
      ctx.panel.reset();
      throw;
    }
  }
  return *ctx.panel;
}

ControlPanel* PanelForOutput(Context& ctx) {
  if (ctx.releasing) return ctx.panel.get();
  return &Panel(ctx);
}

void UnloadPanel(Context& ctx) {
  // A close chosen while the unload's own settings save shows a box must
  // not save and destroy a second time.
  if (!ctx.panel || ctx.panel->unloading_) return;
  ctx.panel->unloading_ = true;
  try {
    SaveIniFile(ctx);
  } catch (...) {
    if (ctx.panel) ctx.panel->unloading_ = false;
    throw;
  }
  ctx.panel.reset();
}

namespace {
const wchar_t kRequestingText[] = L"Requesting a new map";
}  // namespace

void SetStatus(Context& ctx, int16_t code, const std::wstring& text) {
  struct Row {
    int16_t code;
    uint32_t lamp, textColour;
    std::wstring status;
  };
  const Row rows[] = {
      {0, kGreen, kBlack, L"Ready for new request"},
      {1, kWhite, kBlack, kRequestingText},
      {99, kRed, kYellow, L"Error, see logwindow or logfile(" + text + L")"},
  };
  ControlPanel* panel = PanelForOutput(ctx);
  if (!panel) return;
  if (ctx.MapError) code = 99;
  // Painted when the host's thread next looks at its messages, or by the
  // wait for the renderer, which paints the server's windows as it begins.
  for (const Row& r : rows)
    if (r.code == code) return panel->ShowStatus(r.lamp, r.textColour, r.status);
}

void ShowMapProgress(Context& ctx, int done, int total) {
  if (ctx.MapError) return;  // the error status stays, as SetStatus(1) keeps it
  ControlPanel* panel = PanelForOutput(ctx);
  if (!panel) return;
  panel->ShowStatus(kWhite, kBlack,
                    std::wstring(kRequestingText) + L": tiles " + std::to_wstring(done) + L" of " +
                        std::to_wstring(total));
}

}  // namespace zemtar
