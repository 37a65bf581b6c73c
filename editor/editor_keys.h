#pragma once

namespace navoki {

class TForm2;

// The editor's keyboard shortcuts and the names its controls give assistive
// technology. The keys press the tool buttons, which themselves take no
// focus; Ctrl+V, Ctrl+C and the other keys of the edit fields stay theirs:
//   Ctrl+Shift+V   ① 貼り付け (paste the copied URL)
//   Ctrl+S         ③ 保存 (save)
//   Ctrl+R         ① 削除開始 (start a delete)     Ctrl+Shift+R   ③ 削除実行
//   Ctrl+M         ① 並替開始 (start a move)       Ctrl+Shift+M   ④ 並替実行
//   Ctrl+Shift+S   ソート実行 (sort)
//   Esc            キャンセル (of the delete and of the move under way)
// In the list, Return, Enter or Space picks the selected row as a click does.
// While an input method holds uncommitted text, none of these keys acts.
void installEditorKeys(TForm2& form);

}  // namespace navoki
