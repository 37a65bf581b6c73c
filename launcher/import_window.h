#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class ImportWindow;
}

namespace navoki {

class Desktop;
class TForm1;
struct AppState;

// The window "ブックマークの取り込み": the bookmark stores of every profile
// of the user's browsers, with the number of their bookmarks, and files
// chosen with "ファイルから…" (a bookmarks HTML file, places.sqlite or
// Bookmarks). The chosen one is imported, as `Navoki --import` does, into
// the open book or into a book chosen with the save dialog, through the
// session, which then has that book open; the window shows
// "N 件を取り込み、M 件を飛ばしました", and the skipped bookmarks with their
// reasons on request. Not modal: it stays over the launcher.
class ImportWindow : public QDialog {
    Q_OBJECT
public:
    ImportWindow(AppState& state, Desktop& desktop, QWidget* parent = nullptr);
    ~ImportWindow() override;

    Ui::ImportWindow* ui() const { return ui_.get(); }

    // Looks for the browsers' stores again and lists them.
    void refresh();
    // Lists the file at `path` (bytes) first, chosen.
    void addFile(const std::string& path);
    // The chosen row's file imported into the chosen book.
    void importChosen();

private:
    void chooseFile();
    void showSkipped(bool shown);

    AppState& state_;
    Desktop& desktop_;
    std::unique_ptr<Ui::ImportWindow> ui_;
};

// Ctrl+I: the import window over the launcher, made at the first call.
ImportWindow* openImportWindow(TForm1& form, AppState& state, Desktop& desktop);

// Lets the launcher take a bookmarks file (HTML, places.sqlite, Bookmarks)
// dropped on it: the import window opens with that file chosen. Books
// (*.txt) are left to the drop that opens them.
void acceptBookmarkDrops(TForm1& form, AppState& state, Desktop& desktop);

}  // namespace navoki
