#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Hotkeys.h"

namespace sonavik {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Errors of one trapped section of requests. Xlib's error handler is process-wide and
// the toolkit has its own: ErrorTrap puts ours in for the section only (GUI thread).
Display* trappedDisplay = nullptr;
int trappedAccessErrors = 0;
int trappedOtherErrors = 0;

int TrapError(Display* display, XErrorEvent* error) {
  if (display == trappedDisplay) {
    if (error->error_code == BadAccess && error->request_code == X_GrabKey) {
      ++trappedAccessErrors;
    } else {
      ++trappedOtherErrors;
    }
  }
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // earlier errors are not ours to count
    trappedDisplay = display_;
    trappedAccessErrors = 0;
    trappedOtherErrors = 0;
    previous_ = XSetErrorHandler(TrapError);
  }
  ~ErrorTrap() { Finish(); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer everything sent; true when a grab was refused.
  bool Finish() {
    if (!done_) {
      XSync(display_, False);
      XSetErrorHandler(previous_);
      trappedDisplay = nullptr;
      done_ = true;
    }
    return trappedAccessErrors > 0;
  }
  int OtherErrors() const { return trappedOtherErrors; }

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
  bool done_ = false;
};

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned XModifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & GRAB_ALT) mask |= Mod1Mask;
  if (modifiers & GRAB_CONTROL) mask |= ControlMask;
  if (modifiers & GRAB_SHIFT) mask |= ShiftMask;
  if (modifiers & GRAB_WIN) mask |= Mod4Mask;
  return mask;
}

class X11KeyGrabber final : public KeyGrabber {
 public:
  X11KeyGrabber(DisplayPtr display, std::function<void(int)> onPress)
      : display_(std::move(display)), onPress_(std::move(onPress)) {
    root_ = DefaultRootWindow(display_.get());
    ReadLockMasks();
    watch_ = g_unix_fd_add(ConnectionNumber(display_.get()), G_IO_IN, &X11KeyGrabber::OnReadable, this);
  }

  ~X11KeyGrabber() override {
    if (watch_) g_source_remove(watch_);
    if (idle_) g_source_remove(idle_);
    for (const auto& [id, grab] : grabs_) Ungrab(grab);
    XSync(display_.get(), False);
  }

  GrabResult Grab(int id, std::uint32_t modifiers, std::uint32_t keysym) override {
    Release(id);
    const KeyCode keycode = XKeysymToKeycode(display_.get(), keysym);
    if (keycode == 0) return GrabResult::kNoSuchKey;
    const Combination grab{keycode, XModifiers(modifiers), modifiers, keysym};
    ErrorTrap trap(display_.get());
    for (unsigned locks : LockVariants()) {
      XGrabKey(display_.get(), grab.keycode, grab.mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
    }
    const bool refused = trap.Finish();
    ScheduleDrain();  // the sync may have queued events the watch will not see
    if (refused) {
      Ungrab(grab);  // the variants that were granted, if any; others' grabs are untouched
      XSync(display_.get(), False);
      return GrabResult::kTaken;
    }
    grabs_[id] = grab;
    return GrabResult::kGrabbed;
  }

  void Release(int id) override {
    const auto found = grabs_.find(id);
    if (found == grabs_.end()) return;
    Ungrab(found->second);
    grabs_.erase(found);
    XFlush(display_.get());
  }

  std::uint32_t KeysymAt(int keycode) override {
    if (keycode < 8 || keycode > 255) return 0;
    XkbStateRec state{};
    XkbGetState(display_.get(), XkbUseCoreKbd, &state);
    return static_cast<std::uint32_t>(
        XkbKeycodeToKeysym(display_.get(), static_cast<KeyCode>(keycode), state.group, 0));
  }

  int KeycodeOf(std::uint32_t keysym) override { return XKeysymToKeycode(display_.get(), keysym); }

 private:
  struct Combination {
    KeyCode keycode = 0;
    unsigned mask = 0;
    std::uint32_t modifiers = 0;  // as given, to grab again after a keyboard change
    std::uint32_t keysym = 0;
  };

  void ReadLockMasks() {
    numLockMask_ = XkbKeysymToModifiers(display_.get(), XK_Num_Lock);
    if (numLockMask_ == 0) numLockMask_ = Mod2Mask;
  }

  std::vector<unsigned> LockVariants() const {
    return {0u, static_cast<unsigned>(LockMask), numLockMask_, LockMask | numLockMask_};
  }

  void Ungrab(const Combination& grab) {
    for (unsigned locks : LockVariants()) XUngrabKey(display_.get(), grab.keycode, grab.mask | locks, root_);
  }

  void ScheduleDrain() {
    if (!idle_) idle_ = g_idle_add(&X11KeyGrabber::OnIdle, this);
  }

  static gboolean OnReadable(gint, GIOCondition, gpointer self) {
    static_cast<X11KeyGrabber*>(self)->Drain();
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnIdle(gpointer self) {
    auto* grabber = static_cast<X11KeyGrabber*>(self);
    grabber->idle_ = 0;
    grabber->Drain();
    return G_SOURCE_REMOVE;
  }

  // Reads every queued event, then runs the presses: a command may open a dialog whose
  // loop comes back here, so nothing of the reading is in progress while it runs.
  void Drain() {
    std::vector<int> pressed;
    bool keyboardChanged = false;
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        keyboardChanged = keyboardChanged || event.xmapping.request != MappingPointer;
      } else if (event.type == KeyPress) {
        const unsigned state = event.xkey.state & kModifierMask;
        for (const auto& [id, grab] : grabs_) {
          if (grab.keycode == event.xkey.keycode && grab.mask == state) pressed.push_back(id);
        }
      }
    }
    if (keyboardChanged) Regrab();
    for (int id : pressed) onPress_(id);
  }

  // The keycodes of the symbols may have moved with the new keyboard map.
  void Regrab() {
    const std::map<int, Combination> previous = grabs_;
    for (const auto& [id, grab] : previous) Release(id);
    ReadLockMasks();
    for (const auto& [id, grab] : previous) Grab(id, grab.modifiers, grab.keysym);
  }

  DisplayPtr display_;
  std::function<void(int)> onPress_;
  Window root_ = 0;
  unsigned numLockMask_ = Mod2Mask;
  guint watch_ = 0;
  guint idle_ = 0;
  std::map<int, Combination> grabs_;  // id -> what it holds
};

}  // namespace

std::unique_ptr<KeyGrabber> OpenX11KeyGrabber(std::function<void(int id)> onPress, std::string* problem) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    if (problem) *problem = "no X display (DISPLAY is not set)";
    return nullptr;
  }
  DisplayPtr display(XOpenDisplay(name));
  if (!display) {
    if (problem) *problem = std::string("cannot open the X display ") + name;
    return nullptr;
  }
  return std::make_unique<X11KeyGrabber>(std::move(display), std::move(onPress));
}

}  // namespace sonavik
