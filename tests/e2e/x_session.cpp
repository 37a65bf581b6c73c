/*
 * Runs an end-to-end test's programs under an Xvfb server and a temporary home of its own, and
 * steers them from outside with command-line tools. XSession::start() has to succeed first: it
 * makes the temporary folder, the display and the environment that the other calls hand to their
 * children. Nearly all X work goes through XSession::tool(), which runs one short command and
 * turns its failure into an error text; the window, picture and clipboard calls poll with it
 * through waitUntil(). Navoki and UrlRecorder borrow a session for the tested program and for a
 * URL handler, so the session must outlive both.
 */
#include "x_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace e2e {

namespace {

// Children die with the driver, so a killed test run leaves no X server behind.
void dieWithParent(QProcess& process)
{
    // The modifier runs in the child between fork and exec, and the setting survives the exec. The
    // kernel sends the signal when the thread that started the child ends, so children must be
    // started from a thread that lives as long as they are needed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// For error messages; arguments are joined without quoting, so one that holds spaces looks like
// several.
QString describe(const QString& program, const QStringList& args)
{
    return program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
}

}  // namespace

// Sleeps between tries without running an event loop, so the condition has to fetch its own news,
// as by running a tool or reading a file.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (done())
            return true;
        // Checked after a failed try, so a timeout of 0 still gives one try. A slow condition is
        // not interrupted and can overrun the limit.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

// Makes book bytes readable in a failure message whatever their encoding: the bytes 61 82 a0 0d 0a
// become a\x82\xa0\r\n. A backslash itself becomes \x5c, so it cannot be mistaken for the start of
// an escape.
QString printable(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        // Plain char may be signed; 0x82 would then be negative and print with the wrong digits.
        const auto u = static_cast<unsigned char>(c);
        if (u == '\r')
            text += QStringLiteral("\\r");
        else if (u == '\n')
            text += QStringLiteral("\\n");
        else if (u >= 0x20 && u < 0x7f && u != '\\')
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// No value means that the file could not be opened; an empty file gives an empty array. Tests rely
// on the difference to tell a missing book from an emptied one.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Overwrites an existing file in place and does not create the folder. The file is closed on
// return, so a program started or clicked afterwards finds the bytes there.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Call it once per test program, before the first picture: another call would delete what has been
// taken so far.
QString screenshotDir(const QString& suite)
{
    const QString path = QStringLiteral(E2E_SCREENSHOTS "/") + suite;
    QDir dir(path);
    dir.mkpath(path);
    // Pictures of an earlier run must not pass for this one's.
    for (const QString& old : dir.entryList({QStringLiteral("*.png")}, QDir::Files))
        dir.remove(old);
    return path;
}

XSession::XSession() = default;

// The body runs before the members are destroyed, so the clipboard helper and the server end while
// the temporary folder with their files still exists.
XSession::~XSession()
{
    releaseClipboard();
    if (xvfb_.state() != QProcess::NotRunning) {
        // SIGTERM lets Xvfb remove its lock file and socket; SIGKILL, which would leave them
        // behind, comes after five seconds without an exit.
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000)) {
            xvfb_.kill();
            xvfb_.waitForFinished(5000);
        }
    }
}

// Returns false so that a caller can store the message and leave in one statement. A later success
// does not clear the message, so it is meaningful just after a failed call.
bool XSession::fail(const QString& message)
{
    error_ = message;
    return false;
}

// Does not wait; the caller checks waitForStarted(), which keeps the error text with the code that
// knows what was being started.
void XSession::startChild(QProcess& process) const
{
    dieWithParent(process);
    process.setProcessEnvironment(environment());
    process.start();
}

// Each step needs the one before: the folder for the log, the server for the display number, the
// number for the environment, and the environment for the first tool.
bool XSession::start()
{
    root_ = std::make_unique<QTemporaryDir>();
    if (!root_->isValid())
        return fail(QStringLiteral("cannot create a temporary folder: ") + root_->errorString());
    // XDG_RUNTIME_DIR must belong to the user alone, and Qt complains about wider permissions.
    // Later folder() calls for the same name leave the mode as it is.
    QFile::setPermissions(folder(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // -displayfd 1: Xvfb picks a free display and writes its number to stdout.
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    // Without -noreset the server would reset itself whenever its last client leaves, which can
    // happen between two short tool runs, and forget state such as changed key mappings.
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    xvfb_.setStandardErrorFile(folder(QStringLiteral("logs")) + QStringLiteral("/xvfb.log"));
    // Not startChild(): the environment it passes on cannot be made before the server has named
    // its display.
    dieWithParent(xvfb_);
    xvfb_.start();
    if (!xvfb_.waitForStarted(10000))
        return fail(QStringLiteral("cannot start Xvfb (scripts/setup.sh installs it): ") + xvfb_.errorString());
    QDeadlineTimer deadline(kDeadlineMs);
    QByteArray out;
    // The number may arrive in pieces. The line end proves it complete; otherwise "9" of "99\n"
    // could be taken for display :9.
    while (!out.contains('\n')) {
        // A server that has already exited fails here at once instead of using up the deadline.
        if (deadline.hasExpired() || xvfb_.state() == QProcess::NotRunning)
            return fail(QStringLiteral("Xvfb gave no display number: ") +
                        QString::fromLocal8Bit(readFile(folder(QStringLiteral("logs")) + QStringLiteral("/xvfb.log"))
                                                   .value_or(QByteArray())));
        xvfb_.waitForReadyRead(200);
        out += xvfb_.readAllStandardOutput();
    }
    display_ = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    // Has to follow display_, which it copies, and precede the first tool() call, whose child
    // needs DISPLAY.
    env_ = makeEnvironment();
    // The server is ready once a client can talk to it.
    if (!waitUntil([this] { return tool(QStringLiteral("xwininfo"), {QStringLiteral("-root")}); }))
        return fail(QStringLiteral("Xvfb on %1 does not answer: %2").arg(display_, error_));
    return true;
}

// Creates the folder on demand, nested names such as data/applications included, so callers can
// write into it directly. Needs root_, thus a start() that got that far.
QString XSession::folder(const QString& name) const
{
    const QString path = root_->path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

QProcessEnvironment XSession::makeEnvironment() const
{
    // Starting from the tester's environment keeps PATH, through which xdotool, import and the
    // other tools are found by bare name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the desktop session the tests were started from may leak in:
    // xdg-open must take its generic path, and Qt must use this display only.
    for (const char* name :
         {"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE",
          "DESKTOP_SESSION", "DE", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
          "LXQT_SESSION_CONFIG", "BROWSER", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "QT_QPA_PLATFORMTHEME",
          "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_FONT_DPI", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Home and the XDG folders lie below the temporary root, so the tester's own settings are
    // neither read nor changed.
    env.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder(QStringLiteral("config")));
    // UrlRecorder::install() puts its desktop file into this folder's applications subfolder; the
    // two names must stay in step.
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), folder(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder(QStringLiteral("runtime")));
    // A bus address that leads nowhere: no session bus is reached or autolaunched.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + folder(QStringLiteral("runtime")) + QStringLiteral("/no-bus"));
    // A fixed locale keeps tool output untranslated for the parsers below, while UTF-8 still
    // carries Japanese titles and text.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

// Succeeds only on a normal exit with code 0. The limit applies to starting and to finishing
// separately, so a call can take about twice as long.
bool XSession::tool(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    startChild(process);
    if (!process.waitForStarted(timeoutMs))
        return fail(QStringLiteral("cannot run %1: %2").arg(program, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return fail(QStringLiteral("%1 did not finish within %2 ms").arg(describe(program, args)).arg(timeoutMs));
    }
    // Reading empties the buffer, so the bytes are kept for both the caller and the error text.
    // The caller gets them even when the exit code reports a failure.
    const QByteArray stdoutBytes = process.readAllStandardOutput();
    if (out)
        *out = stdoutBytes;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(QStringLiteral("%1 failed (exit %2): %3%4")
                        .arg(describe(program, args))
                        .arg(process.exitCode())
                        .arg(QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(stdoutBytes)));
    return true;
}

// No match and a failed run look alike: both give an empty list and set the error text, which
// waitForWindow() replaces with its own on a timeout.
QStringList XSession::windows(const QString& nameRegex)
{
    QByteArray out;
    // xdotool exits 1 when nothing matches.
    if (!tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--name"), nameRegex},
              &out))
        return {};
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<QString> XSession::waitForWindow(const QString& nameRegex, const QString& what, int timeoutMs)
{
    QStringList found;
    if (!waitUntil([&] { return !(found = windows(nameRegex)).isEmpty(); }, timeoutMs)) {
        fail(QStringLiteral("%1 (a window named /%2/) did not appear within %3 s")
                 .arg(what, nameRegex)
                 .arg(timeoutMs / 1000));
        return std::nullopt;
    }
    // With several matches this is the last id in xdotool's order. The list cannot be empty here,
    // since the wait succeeded.
    return found.constLast();
}

// A window that has not opened yet also counts as gone, so wait for it to appear before waiting
// for it to go.
bool XSession::waitForNoWindow(const QString& nameRegex, const QString& what, int timeoutMs)
{
    if (!waitUntil([&] { return windows(nameRegex).isEmpty(); }, timeoutMs))
        return fail(QStringLiteral("%1 (a window named /%2/) is still shown after %3 s")
                        .arg(what, nameRegex)
                        .arg(timeoutMs / 1000));
    return true;
}

std::optional<QString> XSession::windowName(const QString& id)
{
    QByteArray out;
    if (!tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, &out))
        return std::nullopt;
    // Removes just the line end that xdotool adds; trimming would also eat spaces that belong to
    // the title.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

std::optional<Geometry> XSession::geometry(const QString& id)
{
    QByteArray out;
    if (!tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &out))
        return std::nullopt;
    const QString text = QString::fromUtf8(out);
    // Matching is case-sensitive, so "Width" does not hit the "Border width" line. The sign is
    // allowed because a window may start left of or above the screen.
    auto field = [&](const char* label) -> std::optional<int> {
        const QRegularExpression re(QLatin1String(label) + QStringLiteral(":\\s*(-?\\d+)"));
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            return std::nullopt;
        return m.captured(1).toInt();
    };
    const auto x = field("Absolute upper-left X");
    const auto y = field("Absolute upper-left Y");
    const auto w = field("Width");
    const auto h = field("Height");
    if (!x || !y || !w || !h) {
        fail(QStringLiteral("cannot read the geometry of window %1 from: %2").arg(id, text));
        return std::nullopt;
    }
    return Geometry{*x, *y, *w, *h};
}

// A hint that the window does not set is left empty in the result and is no error. For example
// "specified minimum size: 300 by 200" gives the pair 300, 200; whoever specified it is not looked
// at.
std::optional<SizeHints> XSession::sizeHints(const QString& id)
{
    QByteArray out;
    if (!tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")}, &out))
        return std::nullopt;
    const QString text = QString::fromUtf8(out);
    auto pair = [&](const QString& pattern) -> std::optional<std::pair<int, int>> {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
        if (!m.hasMatch())
            return std::nullopt;
        return std::pair{m.captured(1).toInt(), m.captured(2).toInt()};
    };
    return SizeHints{pair(QStringLiteral("specified location: (-?\\d+), (-?\\d+)")),
                     pair(QStringLiteral("specified minimum size: (\\d+) by (\\d+)")),
                     pair(QStringLiteral("specified maximum size: (\\d+) by (\\d+)"))};
}

std::optional<QString> XSession::property(const QString& id, const QString& name)
{
    QByteArray out;
    if (!tool(QStringLiteral("xprop"), {QStringLiteral("-notype"), QStringLiteral("-id"), id, name}, &out))
        return std::nullopt;
    const QString text = QString::fromUtf8(out).trimmed();
    // For a missing property xprop says so in its output and still exits normally, so tool() alone
    // does not notice.
    if (text.endsWith(QStringLiteral("not found."))) {
        fail(QStringLiteral("window %1 has no %2").arg(id, name));
        return std::nullopt;
    }
    // Cuts at the first separator, so later ones stay in the value: NAME = "a=b" gives "a=b", with
    // its quotes.
    const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("[=:]")));
    return at < 0 ? text : text.mid(at + 1).trimmed();
}

// Coordinates count from the corner of the screen, not of a window, so whatever lies on top at
// that point gets the click.
bool XSession::click(int x, int y, int button)
{
    // The server handles the move before the click; --sync would wait forever
    // when the pointer already stands there.
    return tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x),
                                            QString::number(y), QStringLiteral("click"), QString::number(button)});
}

bool XSession::key(const QString& id, const QStringList& keys)
{
    // No window manager is started in this session, so focus is set by hand. --sync waits until it
    // has arrived; otherwise the first keys could go to another window.
    if (!tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}))
        return false;
    // No window is named here: xdotool then produces input like a real keyboard's, whereas keys
    // sent to a named window are marked as synthetic and may be ignored.
    return tool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                       QStringLiteral("40")} + keys);
}

bool XSession::type(const QString& id, const QString& text)
{
    if (!tool(QStringLiteral(E2E_XHELPER), {QStringLiteral("map-keys"), text}) ||
        !tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}))
        return false;
    // ASCII runs are typed as they are; every other character by its own key.
    QString ascii;
    // At most one of the two buffers is filled at a time, which keeps the characters in order:
    // "a検索b" goes out as type a, then key U691C U7D22, then type b.
    QStringList others;
    // With both buffers empty it succeeds without running anything, so an empty text is no
    // failure.
    auto flush = [&] {
        bool ok = true;
        // Typing waits 20 ms per character, so 500 characters take some ten seconds; hence a limit
        // of its own.
        if (!ascii.isEmpty())
            ok = tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), ascii},
                      nullptr, 60000);
        if (ok && !others.isEmpty())
            ok = tool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                             QStringLiteral("20")} + others);
        ascii.clear();
        others.clear();
        return ok;
    };
    // Whole code points, not UTF-16 units: a character such as U+20BB7 would otherwise fall into
    // two surrogates that no key stands for.
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80) {
            if (!others.isEmpty() && !flush())
                return false;
            ascii += QChar(static_cast<char16_t>(c));
        } else {
            if (!ascii.isEmpty() && !flush())
                return false;
            others += QStringLiteral("U") + QString::number(static_cast<uint>(c), 16).toUpper();
        }
    }
    return flush();
}

// Success means that the helper exited with 0. Callers still wait for the window to go or the
// program to end.
bool XSession::closeWindow(const QString& id)
{
    return tool(QStringLiteral(E2E_XHELPER), {QStringLiteral("close"), id});
}

// Takes the picture again, over the same file, until identify counts more than one colour in it.
// After a timeout the last attempt may remain on disk.
bool XSession::capture(const QString& file, const QStringList& importArgs)
{
    // A window that is mapped but not yet painted shows one colour only.
    QByteArray colours;
    const bool painted = waitUntil([&] {
        return tool(QStringLiteral("import"), importArgs + QStringList{file}) &&
               tool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%k"), file}, &colours) &&
               colours.trimmed().toInt() > 1;
    });
    return painted || fail(QStringLiteral("no painted picture for %1: %2").arg(file, error_));
}

// Cuts the area from the top left corner of the screen; +repage drops the remembered full canvas,
// leaving a picture of just that size.
bool XSession::screenshot(const QString& file, int width, int height)
{
    return capture(file, {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                          QStringLiteral("%1x%2+0+0").arg(width).arg(height), QStringLiteral("+repage")});
}

bool XSession::screenshotWindow(const QString& file, const QString& id)
{
    return capture(file, {QStringLiteral("-window"), id});
}

bool XSession::dismissDialogs()
{
    const QStringList dialogs{launcher::kOpenDialogRegex, editor::kSaveDialogRegex, kConfirmDialogRegex, kMessageRegex};
    // Outlives the rounds, so the result tells whether a dialog was found at all, not whether the
    // last one closed.
    bool any = false;
    // Closing one modal window may uncover the next (a message after a question).
    waitUntil([&] {
        bool open = false;
        for (const QString& regex : dialogs) {
            for (const QString& id : windows(regex)) {
                open = any = true;
                closeWindow(id);
            }
        }
        // A round that closed something always asks for another; the wait ends with the first
        // round that finds nothing, or silently at the deadline.
        return !open;
    }, kDeadlineMs);
    return any;
}

// Nothing is trimmed, so tests compare exactly what the helper printed.
std::optional<QString> XSession::clipboardText()
{
    QByteArray out;
    if (!tool(QStringLiteral(E2E_XHELPER), {QStringLiteral("get")}, &out))
        return std::nullopt;
    return QString::fromUtf8(out);
}

bool XSession::setClipboardText(const QString& text)
{
    // The same QProcess object is used again, and it cannot start while its earlier run is still
    // going.
    releaseClipboard();
    clipboardOwner_.setProgram(QStringLiteral(E2E_XHELPER));
    clipboardOwner_.setArguments({QStringLiteral("set"), text});
    // Under X the clipboard's text stays with the client that owns it, so this helper has to keep
    // running after the call; tool() would wait for its end.
    startChild(clipboardOwner_);
    if (!clipboardOwner_.waitForStarted(10000))
        return fail(QStringLiteral("cannot start the clipboard helper: ") + clipboardOwner_.errorString());
    QByteArray out;
    QDeadlineTimer deadline(kDeadlineMs);
    // Returning before the helper reports itself ready would let a following Ctrl+C race with it
    // for the clipboard. The output is collected because the word may arrive in parts.
    while (!out.contains("ready\n")) {
        if (deadline.hasExpired() || clipboardOwner_.state() == QProcess::NotRunning)
            return fail(QStringLiteral("the clipboard helper did not take the clipboard: ") +
                        QString::fromUtf8(clipboardOwner_.readAllStandardError()));
        clipboardOwner_.waitForReadyRead(200);
        out += clipboardOwner_.readAllStandardOutput();
    }
    return true;
}

// Does nothing when no helper runs, so it can be called at any time. Killing the helper gives up
// its own text; a selection that another program has taken since is not affected.
void XSession::releaseClipboard()
{
    if (clipboardOwner_.state() == QProcess::NotRunning)
        return;
    clipboardOwner_.kill();
    clipboardOwner_.waitForFinished(5000);
}

// A failed QVERIFY leaves the test function early; the program then still ends with this object.
Navoki::~Navoki()
{
    kill();
}

// True means that the process was launched, not that its window is up; waitForLauncher() waits for
// that.
bool Navoki::start(const QString& workDir, const QStringList& arguments)
{
    // Shared by all objects of the test program, so a later start writes navoki-2.log and does not
    // overwrite navoki-1.log.
    static int started = 0;
    process_.setProgram(QStringLiteral(NAVOKI_EXE));
    process_.setArguments(arguments);
    process_.setWorkingDirectory(workDir);
    // A file, not a pipe: the driver reads no pipe while it waits, and a full
    // one would stall the program.
    logFile_ = session_.folder(QStringLiteral("logs")) + QStringLiteral("/navoki-%1.log").arg(++started);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(logFile_);
    dieWithParent(process_);
    process_.setProcessEnvironment(session_.environment());
    process_.start();
    return process_.waitForStarted(10000);
}

std::optional<QString> Navoki::waitForLauncher()
{
    return session_.waitForWindow(launcher::kTitleRegex, QStringLiteral("the launcher window"));
}

bool Navoki::waitForExit(int* exitCode, int timeoutMs)
{
    // waitForFinished() also returns false for a process that had already ended, so running()
    // decides whether this was a timeout.
    if (!process_.waitForFinished(timeoutMs) && running())
        return false;
    // A crash is reported as -1, since its exit code means nothing and might pass for success.
    if (exitCode)
        *exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    return true;
}

// Reads the log file, so it works while the program runs as well as after its end.
QByteArray Navoki::output()
{
    return logFile_.isEmpty() ? QByteArray() : readFile(logFile_).value_or(QByteArray());
}

// The program gets no chance to save or to ask; a test that wants an orderly end closes the
// launcher window and uses waitForExit().
void Navoki::kill()
{
    if (!running())
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

// Registers a small script as the handler for web addresses: xdg-open finds the desktop file,
// which runs the script, which leaves its argument in recordFile_ for waitForUrl().
bool UrlRecorder::install()
{
    const QString dir = session_.folder(QStringLiteral("url-handler"));
    recordFile_ = dir + QStringLiteral("/opened.url");
    // The script's printf '%s' writes the address as it came, with no line end added. Its mv stays
    // within one folder and is thus a single rename, so the mere existence of the file proves the
    // address complete.
    const QString script = dir + QStringLiteral("/record-url");
    // Written to a side file first, so the driver never reads half a URL.
    const QByteArray scriptText = QByteArrayLiteral("#!/bin/sh\n"
                                                    "printf '%s' \"$1\" > '") +
                                  recordFile_.toUtf8() + QByteArrayLiteral(".part' && mv -f '") +
                                  recordFile_.toUtf8() + QByteArrayLiteral(".part' '") + recordFile_.toUtf8() +
                                  QByteArrayLiteral("'\n");
    if (!writeFile(script, scriptText) ||
        !QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        error_ = QStringLiteral("cannot write ") + script;
        return false;
    }
    const QString applications = session_.folder(QStringLiteral("data/applications"));
    // %u stands for one URL, which the script receives as its first argument.
    const QByteArray entry = QByteArrayLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Navoki test URL handler\n"
                                               "Exec=") +
                             script.toUtf8() +
                             QByteArrayLiteral(" %u\n"
                                               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                                               "NoDisplay=true\n");
    const QString desktopFile = QStringLiteral("navoki-test-handler.desktop");
    if (!writeFile(applications + QLatin1Char('/') + desktopFile, entry)) {
        error_ = QStringLiteral("cannot write the desktop file in ") + applications;
        return false;
    }
    for (const QString& scheme : {QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https")}) {
        QByteArray out;
        if (!session_.tool(QStringLiteral("xdg-mime"), {QStringLiteral("default"), desktopFile, scheme}) ||
            !session_.tool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), scheme},
                           &out)) {
            error_ = session_.lastError();
            return false;
        }
        // The default is asked back so that a registration without effect fails here, with its
        // cause, and not later as a URL that never arrives.
        if (out.trimmed() != desktopFile.toUtf8()) {
            error_ = QStringLiteral("xdg-mime reports %1 for %2, not our handler").arg(QString::fromUtf8(out), scheme);
            return false;
        }
    }
    return true;
}

// Call it before the action that opens a URL; a file left from an earlier one would satisfy
// waitForUrl() at once.
void UrlRecorder::clear()
{
    QFile::remove(recordFile_);
}

// Does not remove the file, so another call without clear() returns the same address again.
std::optional<QByteArray> UrlRecorder::waitForUrl(int timeoutMs)
{
    if (!waitUntil([this] { return QFile::exists(recordFile_); }, timeoutMs)) {
        error_ = QStringLiteral("the desktop's URL handler was not run within %1 s (no %2)")
                     .arg(timeoutMs / 1000)
                     .arg(recordFile_);
        return std::nullopt;
    }
    return readFile(recordFile_);
}

}  // namespace e2e
