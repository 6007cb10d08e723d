// The two wrappers every message box of the program goes through. Each box is task-modal,
// so that even a box without owner blocks the program's other windows while it is open.

#include <windows.h>

#include "ui/ui.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/run_log.h"

namespace selfx {

namespace {
bool no_windows = false;
}  // namespace

void ShowNoWindows() { no_windows = true; }
bool ShowsNoWindows() { return no_windows; }

int ShowMessage(WindowHandle owner, const std::string& text, const std::string& caption,
                std::uint32_t flags) {
  LogLine(caption.c_str(), text.c_str());
  if (no_windows) {
    // The positive answer of each button set: OK, OK, Ignore, Yes, Yes, Retry, Continue.
    static const unsigned char kPositive[] = {IDOK, IDOK, IDIGNORE, IDYES, IDYES, IDRETRY, 11};
    unsigned type = flags & MB_TYPEMASK;
    return type < sizeof kPositive ? kPositive[type] : IDOK;
  }
  return MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), flags | MB_TASKMODAL);
}

void ShowError(WindowHandle owner, const std::string& text) {
  ShowMessage(owner, text, "Error", MB_ICONERROR);
}

}  // namespace selfx
