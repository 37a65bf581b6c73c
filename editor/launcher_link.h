#pragma once

namespace navoki {

// What the editor asks of the window that opened it, after it has changed
// the current book: refresh the entry table and the drop-down list, put the
// prompt back, and enable the confirm and access pair once a book is open.
class LauncherLink {
public:
    virtual void InitArray() = 0;
    virtual void FillChoiceList() = 0;
    virtual void ReDispData() = 0;
    virtual void ComboBoxFirstMsg() = 0;
    virtual void enableConfirmAndAccess() = 0;

protected:
    ~LauncherLink() = default;
};

}  // namespace navoki
