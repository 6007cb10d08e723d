// The stub's message boxes and prompts with nobody watching (the /S and /SP switches).
#pragma once

namespace selfx {

// From now on no box and no prompt is shown: a box counts as answered with its positive
// button (OK, Yes, Retry, Ignore, Continue), the file-exists prompt as "No" and the password
// prompt as given no password. Nothing waits for a person.
void ShowNoWindows();
bool ShowsNoWindows();

}  // namespace selfx
