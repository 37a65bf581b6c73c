// The yardsticks for the start-up benchmark: an empty Qt Widgets window of the
// launcher's size at the same place (startup_bare), and the same window with
// one label of Japanese text in the launcher's face (startup_bare_label), which
// adds the font lookup and loading that any window showing Japanese text pays.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(686, 308);
    window.move(0, 0);
#ifdef STARTUP_WITH_LABEL
    QLabel label(QStringLiteral("アドレス（ＵＲＬ）にアクセス ﾎｰﾑﾍﾟｰｼﾞ"), &window);
    label.setFont(QFont(QStringLiteral("IPAPGothic"), 9));
#endif
    window.show();
    return QApplication::exec();
}
