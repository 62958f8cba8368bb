#pragma once
// The console player's terminal: raw keyboard input on standard input while the player
// runs, and the terminal's own settings back however the program ends - normally, by exit(),
// or by a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), whose handler restores
// them and lets the signal take its course. Main thread only; the crash handler only calls
// tcsetattr, which is safe in a signal handler.
namespace sonavik {

class RawTerminal {
 public:
  // Puts `fd` in raw mode when it is a terminal: no line editing, no echo, no signals from
  // Ctrl+C or Ctrl+Z (they arrive as keys), no flow control; output keeps its newline
  // translation, so printed lines stay lines.
  explicit RawTerminal(int fd);
  ~RawTerminal();  // restores
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool IsTerminal() const { return active_; }
  // Restores now (also done by the destructor, at exit and on a crash signal).
  void Restore();

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace sonavik
