#include "launcher/NavokiU.h"
#include "platform/forms.h"
#include "platform/layout_palette.h"
#include "platform/qt_texts.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    navoki::installQtTranslation();
    // The classic style draws group-box frames behind their captions, as the
    // layouts were designed for.
    QApplication::setStyle(QStringLiteral("Windows"));
    navoki::useLayoutPalette();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.navoki.Navoki"));
    navoki::installFontSubstitutions();
    QApplication::setWindowIcon(navoki::programIcon());

    navoki::AppState state;
    navoki::QtDesktop desktop;
    navoki::TForm1 form1(state, desktop);
    form1.show();
    return QApplication::exec();
}
