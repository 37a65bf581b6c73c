#include "platform/desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>

namespace navoki {

namespace {

// "desc|pattern" to Qt's "desc (pattern)"; a description that already ends in
// its own bracketed pattern is shown as it stands.
QString qtFilter(const QString& filter)
{
    const QString description = filter.section(QLatin1Char('|'), 0, 0);
    const QString pattern = filter.section(QLatin1Char('|'), 1);
    if (description.trimmed().endsWith(QLatin1Char(')')))
        return description;
    return description + QStringLiteral(" (") + pattern + QLatin1Char(')');
}

// Qt's file dialog reads its history, last folder and column widths from the
// user's settings (QtProject.conf in $XDG_CONFIG_HOME, shared by Qt programs)
// and writes them back when it closes. The program keeps no settings, so the
// user's settings are looked for under /dev/null, where no folder can ever
// be made: nothing is read, and every write fails before it touches a file.
void keepNoSettings()
{
    const QString nowhere = QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

std::optional<QString> runFileDialog(QWidget* parent, const FileDialogSettings& settings, QFileDialog::AcceptMode mode)
{
    keepNoSettings();
    QFileDialog dialog(parent, settings.title, settings.initialDir, qtFilter(settings.filter));
    dialog.setObjectName(mode == QFileDialog::AcceptOpen ? QStringLiteral("OpenDialog1")
                                                         : QStringLiteral("SaveDialog1"));
    // Qt's own dialog everywhere, so it behaves the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    // A typed name is accepted even when no such file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!settings.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(settings.defaultSuffix);
    if (!settings.fileName.isEmpty())
        dialog.selectFile(settings.fileName);
    // The size, type and date columns of the detail view show their values in
    // full; the name takes the rest.
    if (auto* files = dialog.findChild<QTreeView*>()) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<QString> QtDesktop::chooseOpenFile(QWidget* parent, const FileDialogSettings& settings)
{
    return runFileDialog(parent, settings, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDesktop::chooseSaveFile(QWidget* parent, const FileDialogSettings& settings)
{
    return runFileDialog(parent, settings, QFileDialog::AcceptSave);
}

bool QtDesktop::confirm(QWidget* parent, const QString& question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), question, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("ConfirmDialog"));
    QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* cancel = box.addButton(QStringLiteral("ｷｬﾝｾﾙ"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    // Esc and the close box answer Cancel.
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == yes;
}

void QtDesktop::message(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

void QtDesktop::beep()
{
    QApplication::beep();
}

void QtDesktop::showError(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

void QtDesktop::openUrl(const QString& url)
{
    if (url.isEmpty())
        return;
    QDesktopServices::openUrl(urlForOpening(url));
}

bool QtDesktop::clipboardHasText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QString QtDesktop::clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QStringLiteral("Navoki");
    name = name.section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

QString withFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

QUrl urlForOpening(const QString& text)
{
    return QUrl::fromUserInput(text);
}

bool urlFitsOpener(const QString& text)
{
    return urlForOpening(text).toEncoded().size() <= kLongestOpenerUrl;
}

}  // namespace navoki
