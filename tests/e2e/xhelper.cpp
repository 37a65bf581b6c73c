// What the end-to-end drivers need of the X server beyond xdotool:
//   e2e_xhelper close <window-id>   asks a window to close, as a window manager's close box does
//   e2e_xhelper get                 prints the clipboard's text (UTF-8)
//   e2e_xhelper set <text>          owns the clipboard with <text>, prints "ready", serves it until killed
//   e2e_xhelper map-keys <text>     gives every non-ASCII character of <text> a key of its own, so that
//                                   `xdotool key U<hex>` types it without remapping keys while typing

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int closeWindow(const char* idText)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(idText, &end, 0);
    if (end == idText || *end != '\0') {
        std::fprintf(stderr, "not a window id: %s\n", idText);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, id, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}

// All at once and for good: a key remapped while the program still reads
// earlier key presses would turn them into other characters.
int mapKeys(const char* utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QList<KeySym> wanted;
    for (const char32_t c : text.toUcs4()) {
        const KeySym sym = 0x01000000 | c;
        if (c >= 0x80 && !wanted.contains(sym))
            wanted.append(sym);
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    // Characters some key already gives need no key of their own.
    wanted.removeIf([display](KeySym sym) { return XKeysymToKeycode(display, sym) != 0; });
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    int status = 0;
    qsizetype next = 0;
    for (int code = minCode; code <= maxCode && next < wanted.size(); ++code) {
        const KeySym* syms = map + (code - minCode) * perCode;
        bool unused = true;
        for (int i = 0; i < perCode; ++i)
            unused = unused && syms[i] == NoSymbol;
        if (!unused)
            continue;
        QList<KeySym> same(perCode, wanted[next++]);
        XChangeKeyboardMapping(display, code, perCode, same.data(), 1);
    }
    if (next < wanted.size()) {
        std::fprintf(stderr, "no free key for %lld characters\n", static_cast<long long>(wanted.size() - next));
        status = 1;
    }
    XFree(map);
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return closeWindow(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "map-keys") == 0)
        return mapKeys(argv[2]);

    const bool get = argc == 2 && std::strcmp(argv[1], "get") == 0;
    const bool set = argc == 3 && std::strcmp(argv[1], "set") == 0;
    if (!get && !set) {
        std::fprintf(stderr, "usage: e2e_xhelper close <window-id> | get | set <text> | map-keys <text>\n");
        return 2;
    }

    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (get) {
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) {
            std::fprintf(stderr, "the clipboard holds no text\n");
            return 1;
        }
        const QByteArray text = data->text().toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return 0;
    }

    clipboard->setText(QString::fromUtf8(argv[2]), QClipboard::Clipboard);
    // Once another program takes the clipboard there is nothing left to serve.
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QGuiApplication::quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QGuiApplication::exec();
}
