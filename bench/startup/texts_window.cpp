// The texts yardstick for the start-up benchmark (startup_texts): one plain
// window of the launcher's size that draws every caption and label text of
// the launcher itself, at the place and in the face, size, weight and colour
// the launcher's widgets draw them, after the same application set-up as
// Navoki.cpp. Nothing else: no other widget, no picture, no book, no state.
// The texts are read from forms/TForm1.ui when the benchmark is built
// (form_texts.cpp), so they follow the form.
#include "platform/forms.h"
#include "platform/layout_palette.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <string_view>
#include <vector>

namespace {

struct FormText {
    enum Kind { Window, Label, ToolButton, GroupBoxTitle };
    struct Colour {
        bool set;
        QRgb rgba;
    };
    Kind kind;
    const char* name;
    QRect rect;  // in the window
    const char16_t* text;
    const char16_t* family;  // empty: the application's
    int pixelSize;           // 0: the application's
    bool bold;
    bool italic;
    // The colours the form sets on the widget or above it; the rest are the
    // application's.
    Colour windowTextColour;
    Colour textColour;
    Colour buttonTextColour;
    Colour windowColour;
    bool fillsBackground;
    Qt::Alignment alignment;
    Qt::ToolButtonStyle toolButtonStyle;
    QSize iconSize;  // empty: no picture
};

constexpr FormText kTexts[] = {
#include "TForm1_texts.inc"
};

// The launcher greys these until a book is open (TForm1::FormCreate).
bool startsGreyed(const FormText& t)
{
    const std::string_view name = t.name;
    return name == "SpButtonSelect" || name == "SpButtonExec";
}

QFont fontOf(const FormText& t)
{
    QFont font;
    if (*t.family)
        font.setFamilies({QString::fromUtf16(t.family)});
    if (t.pixelSize > 0)
        font.setPixelSize(t.pixelSize);
    font.setBold(t.bold);
    font.setItalic(t.italic);
    return font;
}

QPalette paletteOf(const FormText& t, QPalette palette)
{
    const std::pair<QPalette::ColorRole, FormText::Colour> roles[] = {{QPalette::WindowText, t.windowTextColour},
                                                                      {QPalette::Text, t.textColour},
                                                                      {QPalette::ButtonText, t.buttonTextColour},
                                                                      {QPalette::Window, t.windowColour}};
    for (const auto& [role, colour] : roles)
        if (colour.set)
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                palette.setColor(group, role, QColor::fromRgba(colour.rgba));
    return palette;
}

class TextsWindow : public QWidget {
public:
    TextsWindow()
    {
        for (const FormText& t : kTexts) {
            if (t.kind == FormText::Window) {
                setWindowTitle(QString::fromUtf16(t.text));
                setFixedSize(t.rect.size());
                continue;
            }
            Item item{&t, QString::fromUtf16(t.text), fontOf(t), paletteOf(t, palette()), {}};
            // A transparent picture of the button's picture size keeps the
            // caption where the launcher's picture pushes it.
            if (!t.iconSize.isEmpty()) {
                QPixmap blank(t.iconSize);
                blank.fill(Qt::transparent);
                item.icon = QIcon(blank);
            }
            items_.push_back(std::move(item));
        }
        move(0, 0);
    }

protected:
    // Each text is drawn by the style the way its widget in the launcher
    // has it drawn, but without the widget's frame, bevel or background.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (const Item& item : items_) {
            const FormText& t = *item.row;
            // Drawn from the colour group a widget in the launcher's place
            // would be in: the greyed buttons' disabled one.
            QPalette palette = item.palette;
            palette.setCurrentColorGroup(startsGreyed(t) ? QPalette::Disabled : this->palette().currentColorGroup());
            p.save();
            p.setFont(item.font);
            switch (t.kind) {
            case FormText::Label:
                p.setClipRect(t.rect);
                if (t.fillsBackground)
                    p.fillRect(t.rect, palette.brush(QPalette::Window));
                style()->drawItemText(&p, t.rect, int(t.alignment), palette, true, item.text, QPalette::WindowText);
                break;
            case FormText::ToolButton: {
                QStyleOptionToolButton o;
                o.initFrom(this);
                o.rect = t.rect;
                o.palette = palette;
                o.font = item.font;
                o.fontMetrics = QFontMetrics(item.font);
                o.state.setFlag(QStyle::State_Enabled, !startsGreyed(t));
                o.subControls = QStyle::SC_None;
                o.text = item.text;
                o.toolButtonStyle = t.toolButtonStyle;
                o.icon = item.icon;
                o.iconSize = t.iconSize;
                style()->drawComplexControl(QStyle::CC_ToolButton, &o, &p, this);
                break;
            }
            case FormText::GroupBoxTitle: {
                QStyleOptionGroupBox o;
                o.initFrom(this);
                o.rect = t.rect;
                o.palette = palette;
                o.fontMetrics = QFontMetrics(item.font);
                o.text = item.text;
                o.textAlignment = Qt::AlignLeft;
                o.lineWidth = 1;
                o.midLineWidth = 0;
                o.subControls = QStyle::SC_GroupBoxLabel;
                o.textColor = QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_GroupBox_TextLabelColor, &o, this)));
                style()->drawComplexControl(QStyle::CC_GroupBox, &o, &p, this);
                break;
            }
            case FormText::Window: break;
            }
            p.restore();
        }
    }

private:
    struct Item {
        const FormText* row;
        QString text;
        QFont font;
        QPalette palette;
        QIcon icon;
    };
    std::vector<Item> items_;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The application set-up of Navoki.cpp that decides how texts look.
    QApplication::setStyle(QStringLiteral("Windows"));
    navoki::useLayoutPalette();
    navoki::installFontSubstitutions();
    TextsWindow window;
    window.show();
    return QApplication::exec();
}
