#pragma once

// A private X server (Xvfb) with its own home and XDG folders, the real
// Navoki running in it, and the tools that drive it from outside as a person
// would: xdotool for the pointer and the keys, xwininfo/xprop to read windows,
// ImageMagick's import for screenshots, and e2e_xhelper for the clipboard and
// the close box. There is no window manager, so a window at 0, 0 has its
// client area at screen coordinates.
//
// Every method that can fail returns false or nullopt and leaves the reason in
// lastError(), so a test can say QVERIFY2(x.click(..), qPrintable(x.lastError())).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace e2e {

// How long anything the program does in answer to one input may take.
inline constexpr int kDeadlineMs = 20000;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The size hints a window gives the window manager (WM_NORMAL_HINTS).
struct SizeHints {
    // Set when the program placed the window itself (USPosition or PPosition).
    std::optional<std::pair<int, int>> location;
    std::optional<std::pair<int, int>> minimum;
    std::optional<std::pair<int, int>> maximum;
};

// Polls `done` every 50 ms until it holds or `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kDeadlineMs);

// Shows bytes with everything outside printable ASCII escaped, for messages.
QString printable(const QByteArray& bytes);

// A file's bytes, or nullopt when it cannot be read.
std::optional<QByteArray> readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// The folder for this suite's screenshots in the build tree (created).
QString screenshotDir(const QString& suite);

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts Xvfb on a free display and prepares the temporary folders.
    bool start();
    const QString& lastError() const { return error_; }

    QString display() const { return display_; }
    // The environment of the program and the tools: this display, the xcb
    // platform, the temporary HOME and XDG folders, no desktop session.
    QProcessEnvironment environment() const { return env_; }
    // A folder under the temporary root (created on first use).
    QString folder(const QString& name) const;

    // Runs a tool to completion; false (with its output in lastError) unless it exits 0.
    bool tool(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 15000);

    // Visible windows whose name matches the (extended, case-insensitive) regex.
    QStringList windows(const QString& nameRegex);
    std::optional<QString> waitForWindow(const QString& nameRegex, const QString& what, int timeoutMs = kDeadlineMs);
    bool waitForNoWindow(const QString& nameRegex, const QString& what, int timeoutMs = kDeadlineMs);
    std::optional<QString> windowName(const QString& id);
    std::optional<Geometry> geometry(const QString& id);
    std::optional<SizeHints> sizeHints(const QString& id);
    // A window property as xprop prints it after "NAME = " (no type), or nullopt.
    std::optional<QString> property(const QString& id, const QString& name);

    bool click(int x, int y, int button = 1);
    // Gives `id` the keyboard focus, then presses the keys (xdotool names, e.g. "ctrl+c").
    bool key(const QString& id, const QStringList& keys);
    // Gives `id` the keyboard focus, then types `text`.
    bool type(const QString& id, const QString& text);
    // Asks a window to close as a window manager's close box does (WM_DELETE_WINDOW).
    bool closeWindow(const QString& id);

    // The screen's top-left width x height, or one window, as PNG.
    bool screenshot(const QString& file, int width = 900, int height = 720);
    bool screenshotWindow(const QString& file, const QString& id);

    // Closes every open dialog and message box (after a failed step); true if there was one.
    bool dismissDialogs();

    // The X clipboard, read by a separate client.
    std::optional<QString> clipboardText();
    // Puts text on the X clipboard; a helper client owns it until releaseClipboard().
    bool setClipboardText(const QString& text);
    void releaseClipboard();

private:
    bool fail(const QString& message);
    QProcessEnvironment makeEnvironment() const;
    void startChild(QProcess& process) const;
    bool capture(const QString& file, const QStringList& importArgs);

    QString error_;
    QString display_;
    QProcessEnvironment env_;
    std::unique_ptr<QTemporaryDir> root_;
    QProcess xvfb_;
    QProcess clipboardOwner_;
};

// The real program, started with the session's environment in a working
// folder (its start-up folder). Killed when destroyed if still running.
class Navoki {
public:
    explicit Navoki(XSession& session) : session_(session) {}
    ~Navoki();

    bool start(const QString& workDir, const QStringList& arguments = {});
    // Waits for the launcher window; its id.
    std::optional<QString> waitForLauncher();
    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool waitForExit(int* exitCode, int timeoutMs = kDeadlineMs);
    // What the program wrote to stdout and stderr so far.
    QByteArray output();
    void kill();

private:
    XSession& session_;
    QProcess process_;
    QString logFile_;
};

// A throw-away desktop handler for http and https URLs: xdg-open hands it the
// URL, and it writes the URL to a file.
class UrlRecorder {
public:
    explicit UrlRecorder(XSession& session) : session_(session) {}
    // Writes the handler and makes it the default for both schemes; checks
    // that xdg-mime reports it.
    bool install();
    // Forgets the last recorded URL.
    void clear();
    // The argument the handler received, once it has run.
    std::optional<QByteArray> waitForUrl(int timeoutMs = kDeadlineMs);
    const QString& lastError() const { return error_; }

private:
    XSession& session_;
    QString recordFile_;
    QString error_;
};

// The launcher's title and its controls' centres (client = screen coordinates).
namespace launcher {
inline const QString kTitleRegex = QStringLiteral("^ Ｎａｖｏｋｉ");
inline const QString kTitle = QStringLiteral(" Ｎａｖｏｋｉ （ﾎｰﾑﾍﾟｰｼﾞへの起動＆アドレス帳の編集）");
inline constexpr int kOpenX = 162 + 40, kOpenY = 3 + 12;
inline constexpr int kConfirmX = 248 + 40, kConfirmY = 3 + 12;
inline constexpr int kAccessX = 334 + 40, kAccessY = 3 + 12;
inline constexpr int kEditX = 425 + 186 + 33, kEditY = 3 + 12;
// ComboBox1's text field (GroupBox2 at 4, 36; the combo at 8, 104, 657 x 21).
inline constexpr int kChoiceFieldX = 4 + 8 + 200, kChoiceFieldY = 36 + 104 + 10;
inline const QString kOpenDialogRegex = QStringLiteral("^ファイルを開く$");
}  // namespace launcher

namespace editor {
inline const QString kTitleRegex = QStringLiteral("^編集部 ");
inline const QString kTitle = QStringLiteral("編集部 [ 登録／削除／並び替え／ソート ]");
// GroupBox4 at 4, 8
inline constexpr int kPasteX = 4 + 528 + 38, kPasteY = 8 + 32 + 12;
inline constexpr int kSaveX = 4 + 528 + 38, kSaveY = 8 + 72 + 12;
inline constexpr int kTitleFieldX = 4 + 8 + 100, kTitleFieldY = 8 + 100 + 13;
// GroupBox1 at 4, 192
inline constexpr int kDeleteStartX = 4 + 8 + 40, kDeleteStartY = 192 + 18 + 12;
inline constexpr int kDeleteExecX = 4 + 8 + 40, kDeleteExecY = 192 + 82 + 12;
// GroupBox2 at 244, 192
inline constexpr int kMoveStartX = 244 + 16 + 40, kMoveStartY = 192 + 18 + 12;
inline constexpr int kMoveExecX = 244 + 16 + 40, kMoveExecY = 192 + 84 + 12;
// GroupBox3 at 538, 194
inline constexpr int kSortExecX = 538 + 10 + 60, kSortExecY = 194 + 18 + 12;
// ListBox1 at 4, 348, rows 13 px high below its frame.
inline constexpr int kRowX = 4 + 300;
inline int rowY(int row) { return 348 + 2 + 13 * row + 6; }
inline const QString kSaveDialogRegex = QStringLiteral("^アドレスの保存$");
}  // namespace editor

inline const QString kConfirmDialogRegex = QStringLiteral("^確認$");
// Message boxes are captioned with the application title.
inline const QString kMessageRegex = QStringLiteral("^Navoki$");

}  // namespace e2e
