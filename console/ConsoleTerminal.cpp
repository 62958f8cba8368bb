/*
 * Switches a terminal to raw key input and puts its saved settings back on Restore, at exit or on
 * a fatal signal. The settings and descriptor are kept at file level because an atexit function
 * and a signal handler are given no object to work on.
 */
#include "console/ConsoleTerminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace sonavik {

namespace {

// What the crash handler and atexit restore; written before raw mode is set.
struct termios savedTermios {};
volatile sig_atomic_t savedFd = -1;

void RestoreSaved() {
  if (savedFd >= 0) tcsetattr(savedFd, TCSANOW, &savedTermios);
}

void OnCrashSignal(int signal) {
  RestoreSaved();
  ::signal(signal, SIG_DFL);
  // The signal is blocked while its handler runs, so this one is delivered on return and meets the
  // default action.
  raise(signal);
}

void InstallCrashRestore() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreSaved);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  struct termios original {};
  if (!isatty(fd) || tcgetattr(fd, &original) != 0) return;
  savedTermios = original;
  // Set only after savedTermios is filled, since RestoreSaved takes a descriptor of 0 or more as
  // proof of valid settings.
  savedFd = fd;
  InstallCrashRestore();
  struct termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(fd, TCSAFLUSH, &raw) == 0;
}

RawTerminal::~RawTerminal() { Restore(); }

void RawTerminal::Restore() {
  if (!active_) return;
  active_ = false;
  tcsetattr(fd_, TCSADRAIN, &savedTermios);
  savedFd = -1;
}

}  // namespace sonavik
