#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace navoki {

// The settings of an open or save dialog. `filter` is "description|pattern".
struct FileDialogSettings {
    QString title;
    QString filter;
    QString initialDir;
    QString fileName;       // preselected; the open dialog keeps the last choice here
    QString defaultSuffix;  // without the dot; empty for none
};

// What the windows ask of the desktop. The real implementation uses Qt's
// dialogs, message boxes, clipboard and URL opener; tests hand the windows a
// scripted one.
class Desktop {
public:
    virtual ~Desktop() = default;

    // The chosen full path, or nullopt when the user cancels. The open dialog
    // accepts a typed name of a file that does not exist; the save dialog
    // never asks before an existing file is chosen.
    virtual std::optional<QString> chooseOpenFile(QWidget* parent, const FileDialogSettings& settings) = 0;
    virtual std::optional<QString> chooseSaveFile(QWidget* parent, const FileDialogSettings& settings) = 0;

    // The confirmation dialog ("確認", "はい(&Y)" / "ｷｬﾝｾﾙ"); true only for Yes.
    virtual bool confirm(QWidget* parent, const QString& question) = 0;

    // A plain message box captioned with the application title.
    virtual void message(QWidget* parent, const QString& text) = 0;

    // The default system beep.
    virtual void beep() = 0;

    // The default error display: error icon, OK, the application title.
    // `text` already carries its full stop.
    virtual void showError(QWidget* parent, const QString& text) = 0;

    // Hands the URL to the desktop's default opener as data; failures are silent.
    virtual void openUrl(const QString& url) = 0;

    // Whether the clipboard holds plain text, and that text.
    virtual bool clipboardHasText() = 0;
    virtual QString clipboardText() = 0;
};

class QtDesktop : public Desktop {
public:
    std::optional<QString> chooseOpenFile(QWidget* parent, const FileDialogSettings& settings) override;
    std::optional<QString> chooseSaveFile(QWidget* parent, const FileDialogSettings& settings) override;
    bool confirm(QWidget* parent, const QString& question) override;
    void message(QWidget* parent, const QString& text) override;
    void beep() override;
    void showError(QWidget* parent, const QString& text) override;
    void openUrl(const QString& url) override;
    bool clipboardHasText() override;
    QString clipboardText() override;
};

// The application title: the program file's name up to its first full stop,
// every letter after the first in lower case ("Navoki").
QString applicationTitle();

// The error display's rule: a text whose last character sorts after "." gets
// a full stop; one ending in ")" does not.
QString withFullStop(const QString& text);

// The URL the desktop opener receives for a confirmed address: a text
// without a scheme, such as "www.example.com", is taken as a web address.
QUrl urlForOpening(const QString& text);

// The longest URL, in bytes of its encoded form, that the desktop opener
// can take: it is handed over as one program argument, and Linux takes none
// longer than 128 KiB (MAX_ARG_STRLEN, the terminating NUL included).
inline constexpr qsizetype kLongestOpenerUrl = 128 * 1024 - 1;

// Whether the desktop opener can take the URL.
bool urlFitsOpener(const QString& text);

}  // namespace navoki
