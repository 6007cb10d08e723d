/*
 * Draws a one-line byte progress bar on stderr, with the rate and the time left, and erases it
 * again. ByteProgress throttles its redraws with a deadline. WaitingForUser adds each prompt's
 * span to a file-wide total. A bar notes that total when it is built, and Draw subtracts only what
 * the total has gained since then. The file-wide line_drawn flag lets ClearProgressLine, and each
 * bar's destructor, write nothing when no bar is on the line.
 */
#include "ui/console/progress.h"

#include <cstdio>

#include "platform/platform.h"
#include "ui/console/console_ui.h"

namespace selfx::console {

namespace {

// Set by Draw and cleared by ClearProgressLine, so clearing is a no-op while nothing is drawn.
bool line_drawn = false;
// Every prompt's waiting time so far, for the bars to leave out.
std::chrono::steady_clock::duration waited_for_user{};

// The first drawing waits a moment: a run that ends at once shows no bar at all.
constexpr std::chrono::milliseconds kFirstDraw{300};
constexpr std::chrono::milliseconds kRedraw{200};
constexpr int kBarWidth = 24;

// "12.3 MB" style, in decimal units as disk sizes are sold.
void FormatBytes(double bytes, char* text, std::size_t size) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  // Stops at TB, where the number keeps growing instead of running past kUnits. For example,
  // 12,345,678 is divided twice and prints "12.3 MB", while 999 stays "999 B" with no decimal.
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  std::snprintf(text, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
}

}  // namespace

// enabled_ is fixed here. A disabled bar still counts bytes but never draws. waited_before_ is a
// snapshot, so prompts from before this bar are not subtracted from its time.
ByteProgress::ByteProgress(std::uint64_t total_bytes)
    : enabled_(Settings().show_progress && platform::ErrorStreamIsTerminal()),
      total_(total_bytes),
      start_(std::chrono::steady_clock::now()),
      next_draw_(start_ + kFirstDraw),
      waited_before_(waited_for_user) {}

ByteProgress::~ByteProgress() {
  if (enabled_) ClearProgressLine();
}

void ByteProgress::Advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // The first draw comes kFirstDraw after the start and later ones at least kRedraw apart, so most
  // calls cost only a clock read.
  if (now < next_draw_) return;
  next_draw_ = now + kRedraw;
  Draw(now);
}

void ByteProgress::Draw(std::chrono::steady_clock::time_point now) {
  // Capped at total_ so the bar never passes its width and the fraction stays at most 1. An empty
  // total counts as complete.
  std::uint64_t done = done_ < total_ ? done_ : total_;
  double fraction = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  int filled = static_cast<int>(fraction * kBarWidth);
  double seconds =
      std::chrono::duration<double>(now - start_ - (waited_for_user - waited_before_)).count();
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char done_text[16], rate_text[16], left_text[48] = "";
  FormatBytes(static_cast<double>(done), done_text, sizeof done_text);
  FormatBytes(rate, rate_text, sizeof rate_text);
  if (rate > 0 && done < total_) {
    // Rounded to whole seconds: 150 MB left at 2 MB/s gives 75 s, printed as "1:15 left".
    auto left = static_cast<unsigned long>(static_cast<double>(total_ - done) / rate + 0.5);
    std::snprintf(left_text, sizeof left_text, "  %lu:%02lu left", left / 60, left % 60);
  }
  // The precision takes the first filled '=' characters, and the width pads with spaces to
  // kBarWidth. \033[K erases what a longer earlier line left behind.
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %s  %s/s%s\033[K", filled,
               "========================", kBarWidth - filled, "", static_cast<int>(fraction * 100),
               done_text, rate_text, left_text);
  std::fflush(stderr);
  line_drawn = true;
}

WaitingForUser::WaitingForUser() : start_(std::chrono::steady_clock::now()) {}

WaitingForUser::~WaitingForUser() { waited_for_user += std::chrono::steady_clock::now() - start_; }

void ClearProgressLine() {
  if (!line_drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  line_drawn = false;
}

}  // namespace selfx::console
