#pragma once

namespace navoki {

class TForm1;

// The launcher's keyboard shortcuts and the names its controls give
// assistive technology. The keys press the tool buttons, which themselves
// take no focus:
//   Ctrl+O              ① (open a book)
//   Ctrl+Return         ③ 確定 (confirm the chosen line)
//   Ctrl+Shift+Return   ④ ｱｸｾｽ (open the confirmed URL)
//   F2                  編集部へ (the editor)
// and, for the windows of their own, Ctrl+F (find a line) and Ctrl+L (check
// the links).
//
//   Ctrl+I              the import window (ブックマークの取り込み)
// Enter on the keypad works as Return. While an input method holds
// uncommitted text, none of these keys acts.
void installLauncherKeys(TForm1& form);

}  // namespace navoki
