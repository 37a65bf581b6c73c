// Build-time tool of the start-up benchmark: reads a form (.ui) and writes
// one FormText row (bench/startup/texts_window.cpp) for the window and for every
// caption and label text in it, with the position in the window, face, size,
// weight and colours each is drawn with, as the widgets inherit them.
//
//   startup_form_texts <form.ui> <rows.inc>
//
// It refuses a form holding a text it does not know how to draw (another
// widget class with a caption, rich text, an unknown property on a text's
// widget), so the texts yardstick cannot silently fall out of step.
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QRect>
#include <QSaveFile>
#include <QString>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// The form is read whole into a tree of these before any row is made: readElement builds it,
// Writer::walk goes down its widgets with the font and colours gathered so far, and addRow turns
// each drawn one into text. An Element owns its children by value, so the pointers that child and
// property hand out hold only while the tree exists unchanged. A form that cannot be handled ends
// in fail, whose exception main turns into a message and exit code 1, with no rows written.
struct Element {
    QString name;
    QHash<QString, QString> attributes;
    QString text;
    QList<Element> children;

    // Looks at direct children only and returns the first of that name, or null, which callers use
    // to tell an optional part of the form from a required one.
    const Element* child(const QString& childName) const
    {
        for (const Element& c : children)
            if (c.name == childName)
                return &c;
        return nullptr;
    }
};

// Expects the reader to stand on a start element and leaves it on the matching end element. The
// attributes are taken first because they belong to the current token and are gone after the next
// readNext.
Element readElement(QXmlStreamReader& xml)
{
    Element e;
    e.name = xml.name().toString();
    for (const QXmlStreamAttribute& a : xml.attributes())
        e.attributes.insert(a.name().toString(), a.value().toString());
    // A nested call consumes its child's end element, so the first one seen here is this element's
    // own. Malformed or cut-off XML ends the loop through atEnd and gives a partial tree, which is
    // why main must check hasError before using it.
    while (xml.readNext() != QXmlStreamReader::EndElement && !xml.atEnd()) {
        if (xml.isStartElement())
            e.children.append(readElement(xml));
        else if (xml.isCharacters())
            e.text += xml.text();
    }
    return e;
}

[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// What a widget passes on to its children: where it stands in the window, and
// the font attributes and palette colours set on it or above it.
struct Inherited {
    int x = 0;
    int y = 0;
    // Unset means that neither the widget nor anything above it names a face; the row then gets an
    // empty string, and 0 for a missing size.
    std::optional<QString> family;
    std::optional<double> pointSize;
    bool bold = false;
    bool italic = false;
    QHash<QString, QString> colours;  // role name -> 0xAARRGGBB, active group
};

// Returns the value element inside the property, such as the rect of a geometry, not the property
// itself. Null stands both for a property that is absent and for one with nothing in it.
// Properties of nested widgets are not found, as only direct children are searched.
const Element* property(const Element& widget, const QString& name)
{
    for (const Element& c : widget.children)
        if (c.name == QLatin1String("property") && c.attributes.value(QStringLiteral("name")) == name)
            return c.children.isEmpty() ? nullptr : &c.children.front();
    return nullptr;
}

// A missing element and a text that is not a number both leave ok false, so neither can pass as 0.
int intOf(const Element& e, const char* name)
{
    const Element* c = e.child(QLatin1String(name));
    bool ok = false;
    const int v = c ? c->text.toInt(&ok) : 0;
    if (!ok)
        fail(QStringLiteral("no number <%1> in <%2>").arg(QLatin1String(name), e.name));
    return v;
}

// Overwrites only what this widget sets itself and leaves the rest as it came from above. A bold
// of false therefore undoes a bold parent, while a font without a bold element keeps the parent's.
void inherit(const Element& widget, Inherited& into)
{
    if (const Element* font = property(widget, QStringLiteral("font"))) {
        if (const Element* f = font->child(QStringLiteral("family")))
            into.family = f->text;
        if (font->child(QStringLiteral("pointsize")))
            into.pointSize = intOf(*font, "pointsize");
        if (const Element* b = font->child(QStringLiteral("bold")))
            into.bold = b->text == QLatin1String("true");
        if (const Element* i = font->child(QStringLiteral("italic")))
            into.italic = i->text == QLatin1String("true");
    }
    if (const Element* palette = property(widget, QStringLiteral("palette")))
        if (const Element* active = palette->child(QStringLiteral("active")))
            for (const Element& role : active->children) {
                const Element* brush = role.child(QStringLiteral("brush"));
                const Element* colour = brush ? brush->child(QStringLiteral("color")) : nullptr;
                if (!colour)
                    fail(QStringLiteral("a palette role without a colour"));
                // A colour without an alpha attribute counts as opaque. Red 0, green 0, blue 128
                // gives 255 << 24 | 128, stored as 0xff000080; the padding to eight digits keeps
                // leading zeros when alpha is small.
                const uint alpha = colour->attributes.value(QStringLiteral("alpha"), QStringLiteral("255")).toUInt();
                const uint rgba = alpha << 24 | uint(intOf(*colour, "red")) << 16 | uint(intOf(*colour, "green")) << 8 |
                                  uint(intOf(*colour, "blue"));
                into.colours.insert(role.attributes.value(QStringLiteral("role")),
                                    QStringLiteral("0x%1").arg(rgba, 8, 16, QLatin1Char('0')));
            }
}

// A UTF-16 string literal; everything outside printable ASCII is escaped, so
// the generated file reads the same under any source character set.
QString literal(const QString& s)
{
    QString out = QStringLiteral("u\"");
    for (const char32_t c : s.toUcs4()) {
        if (c == U'"' || c == U'\\')
            out += QLatin1Char('\\') + QChar(char16_t(c));
        else if (c >= 0x20 && c < 0x7f)
            out += QChar(char16_t(c));
        else if (c <= 0xffff)
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

// A Qt enumerator or set of flags as the form spells it, e.g.
// "Qt::AlignLeft|Qt::AlignTop", or `fallback` when the form leaves it unset.
QString qtFlags(const Element& widget, const QString& name, const QString& fallback)
{
    const Element* p = property(widget, name);
    if (!p)
        return fallback;
    // The text goes into the generated source as an expression, so each part must carry the Qt::
    // prefix; anything else is refused here.
    QStringList parts = p->text.split(QLatin1Char('|'));
    for (const QString& part : parts)
        if (!part.startsWith(QLatin1String("Qt::")))
            fail(QStringLiteral("%1 is not a Qt enumerator").arg(part));
    return parts.join(QLatin1String(" | "));
}

// Gives a pair of a flag and a value, so that a role nobody set, {false, 0}, stays distinct from a
// colour that is really 0.
QString colourOf(const Inherited& at, const char* role)
{
    const QString c = at.colours.value(QLatin1String(role));
    return c.isEmpty() ? QStringLiteral("{false, 0}") : QStringLiteral("{true, %1}").arg(c);
}

class Writer {
public:
    QString rows;

    // Takes the inherited state by value, so what one widget sets reaches its own children but not
    // its siblings. Rows come out in form order, a parent before the widgets inside it.
    void walk(const Element& widget, Inherited at, bool isWindow)
    {
        // Must come before addRow and before the copy for the children, since both need this
        // widget's own font and colours included.
        inherit(widget, at);
        const QString cls = widget.attributes.value(QStringLiteral("class"));
        const QString name = widget.attributes.value(QStringLiteral("name"));
        const Element* geometry = property(widget, QStringLiteral("geometry"));
        if (!geometry)
            fail(QStringLiteral("%1 has no geometry").arg(name));
        // The form gives a child's position relative to its parent, so positions are summed on the
        // way down: a label at x 5 in a group box at x 10 gets 15. The window's own position is
        // dropped, which makes its corner the origin.
        const int x = isWindow ? 0 : at.x + intOf(*geometry, "x");
        const int y = isWindow ? 0 : at.y + intOf(*geometry, "y");
        const int width = intOf(*geometry, "width");
        const int height = intOf(*geometry, "height");

        QString kind;
        const char* textProperty = nullptr;
        // Properties accepted on any drawn widget. Geometry, font and palette end up in the row;
        // toolTip and focusPolicy are tolerated without being written.
        QStringList known{QStringLiteral("geometry"), QStringLiteral("font"), QStringLiteral("palette"),
                          QStringLiteral("toolTip"), QStringLiteral("focusPolicy")};
        if (isWindow) {
            kind = QStringLiteral("Window");
            textProperty = "windowTitle";
            // The size is fixed at the geometry's; the icon is a picture.
            known << QStringLiteral("minimumSize") << QStringLiteral("maximumSize") << QStringLiteral("windowIcon");
        } else if (cls == QLatin1String("QLabel")) {
            kind = QStringLiteral("Label");
            textProperty = "text";
            known << QStringLiteral("alignment") << QStringLiteral("autoFillBackground");
            // The format must be set explicitly, because a QLabel left at its default guesses from
            // the text whether it is rich.
            const Element* format = property(widget, QStringLiteral("textFormat"));
            if (!format || format->text != QLatin1String("Qt::PlainText"))
                fail(QStringLiteral("%1 is not plain text").arg(name));
            known << QStringLiteral("textFormat");
        } else if (cls == QLatin1String("QToolButton")) {
            kind = QStringLiteral("ToolButton");
            textProperty = "text";
            known << QStringLiteral("icon") << QStringLiteral("iconSize") << QStringLiteral("toolButtonStyle")
                  << QStringLiteral("autoRaise");
        } else if (cls == QLatin1String("QGroupBox")) {
            kind = QStringLiteral("GroupBoxTitle");
            textProperty = "title";
        }

        if (textProperty) {
            known << QLatin1String(textProperty);
            for (const Element& c : widget.children)
                if (c.name == QLatin1String("property") && !known.contains(c.attributes.value(QStringLiteral("name"))))
                    fail(QStringLiteral("%1 has a property this tool does not draw: %2")
                             .arg(name, c.attributes.value(QStringLiteral("name"))));
            // A drawn widget without a text still gets a row with an empty string, so a button
            // that only has a picture is kept.
            const Element* text = property(widget, QLatin1String(textProperty));
            addRow(widget, kind, name, QRect(x, y, width, height), text ? text->text : QString(), at);
        } else {
            // Other classes may appear, as plain containers for instance, as long as they hold no
            // text or item; they get no row, but their children are still visited.
            for (const QString& textual : {QStringLiteral("text"), QStringLiteral("title"), QStringLiteral("plainText"),
                                           QStringLiteral("html"), QStringLiteral("placeholderText")})
                if (property(widget, textual) || widget.child(QStringLiteral("item")))
                    fail(QStringLiteral("%1 (%2) has a text this tool does not draw").arg(name, cls));
        }

        // Copied after inherit has run, so it carries the merged font and colours; only the origin
        // is replaced, by this widget's corner in the window.
        Inherited inner = at;
        inner.x = x;
        inner.y = y;
        for (const Element& c : widget.children)
            if (c.name == QLatin1String("widget"))
                walk(c, inner, false);
    }

private:
    void addRow(const Element& widget, const QString& kind, const QString& name, const QRect& r, const QString& text,
                const Inherited& at)
    {
        // As applyLayoutFonts (platform/forms.cpp) turns the form's point
        // sizes into pixel heights at 96 dpi.
        const int pixelSize = at.pointSize ? int(std::lround(*at.pointSize * 96.0 / 72.0)) : 0;
        // Empty braces mean no picture. With an icon the size must be given, since the row has no
        // other source for it.
        QString iconSize = QStringLiteral("{}");
        if (property(widget, QStringLiteral("icon"))) {
            const Element* size = property(widget, QStringLiteral("iconSize"));
            if (!size)
                fail(QStringLiteral("%1 has a picture of no given size").arg(name));
            iconSize = QStringLiteral("{%1, %2}").arg(intOf(*size, "width")).arg(intOf(*size, "height"));
        }
        const Element* fills = property(widget, QStringLiteral("autoFillBackground"));
        // The values are positional, so their order here and below must match the fields of
        // FormText. The caption is filled in last: a later arg call would take a "%1" inside it
        // for a place marker.
        rows += QStringLiteral("    {FormText::%1, \"%2\", {%3, %4, %5, %6}, %7,\n")
                    .arg(kind, name)
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height())
                    .arg(literal(text));
        // The size is in pixels: 9 points give 9 * 96 / 72 = 12, and 10 points give 13.33, rounded
        // to 13.
        rows += QStringLiteral("     %1, %2, %3, %4,\n")
                    .arg(literal(at.family.value_or(QString())))
                    .arg(pixelSize)
                    .arg(at.bold ? QLatin1String("true") : QLatin1String("false"))
                    .arg(at.italic ? QLatin1String("true") : QLatin1String("false"));
        rows +=
            QStringLiteral("     %1, %2, %3, %4, %5,\n")
                .arg(colourOf(at, "WindowText"), colourOf(at, "Text"), colourOf(at, "ButtonText"),
                     colourOf(at, "Window"),
                     fills && fills->text == QLatin1String("true") ? QLatin1String("true") : QLatin1String("false"));
        // Each row has these fields whatever its kind; the fallbacks are Qt's own defaults for a
        // label's alignment and a tool button's style.
        rows +=
            QStringLiteral("     %1, %2, %3},\n")
                .arg(qtFlags(widget, QStringLiteral("alignment"), QStringLiteral("Qt::AlignLeft | Qt::AlignVCenter")),
                     qtFlags(widget, QStringLiteral("toolButtonStyle"), QStringLiteral("Qt::ToolButtonIconOnly")),
                     iconSize);
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <form.ui> <rows.inc>\n", argv[0]);
        return 2;
    }
    try {
        QFile in(QString::fromLocal8Bit(argv[1]));
        if (!in.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(in.fileName()));
        QXmlStreamReader xml(&in);
        // Moves to the root element, as readElement needs to start on one.
        xml.readNextStartElement();
        const Element ui = readElement(xml);
        if (xml.hasError())
            fail(xml.errorString());
        const Element* window = ui.child(QStringLiteral("widget"));
        if (!window)
            fail(QStringLiteral("the form has no window"));

        Writer writer;
        // Starts with nothing inherited. The walk finishes before the output is opened, so a
        // refused form leaves an earlier rows file as it was.
        writer.walk(*window, Inherited{}, true);

        QSaveFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write %1").arg(out.fileName()));
        // Both values go in with one arg call, which does not look for place markers in the
        // inserted text, so percent signs in the rows survive.
        const QString file = QStringLiteral("// Made from %1 by bench/startup/form_texts.cpp.\n%2")
                                 .arg(QFileInfo(in.fileName()).fileName(), writer.rows);
        out.write(file.toUtf8());
        // QSaveFile replaces the target only here, and commit also reports a write that failed
        // earlier, which is why the result of write is not checked.
        if (!out.commit())
            fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_form_texts: %s\n", e.what());
        return 1;
    }
    return 0;
}
