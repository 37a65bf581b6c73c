#include "editor/NavokiSubU.h"

#include "platform/change_text.h"
#include "platform/guard.h"
#include "ui_TForm2.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QToolTip>

namespace navoki {

namespace {

const QString kUndo = QStringLiteral("元に戻す");
const QString kRedo = QStringLiteral("やり直し");
const QString kUndone = QStringLiteral("元に戻しました：");
const QString kRedone = QStringLiteral("やり直しました：");

QString menuText(const QString& what, const std::optional<Step>& step)
{
    if (!step)
        return what;
    return what + QStringLiteral("：") + changeText(changeMade(step->version.change));
}

// The key of a menu entry, after a tab: the menu shows it in its own column.
QString withKey(const QString& text, const QKeySequence& key)
{
    return text + QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
}

bool isMenuKey(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
}

// Opens the list's menu from the keyboard: the Menu key or Shift+F10. A right
// click is a click on the list like any other, so the mouse never opens it.
class ListMenuOpener : public QObject {
public:
    ListMenuOpener(TForm2& form, QListWidget& list, Desktop& desktop)
        : QObject(&form), form_(form), list_(list), desktop_(desktop)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A window system may follow the Menu key with a menu event of its
        // own: one menu is enough.
        if (event->type() == QEvent::KeyPress && isMenuKey(*static_cast<QKeyEvent*>(event))) {
            if (!QApplication::activePopupWidget())
                runGuarded(desktop_, &form_, [&] { form_.showListMenu(menuPlace()); });
            return true;
        }
        if (event->type() != QEvent::ContextMenu)
            return QObject::eventFilter(watched, event);
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (menuEvent->reason() != QContextMenuEvent::Mouse && !QApplication::activePopupWidget())
            runGuarded(desktop_, &form_, [&] { form_.showListMenu(menuEvent->globalPos()); });
        return true;
    }

private:
    // Beside the current row, or at the list's top left without one.
    QPoint menuPlace() const
    {
        QWidget* viewport = list_.viewport();
        const QListWidgetItem* item = list_.currentItem();
        const QRect row = item ? list_.visualItemRect(item) : QRect();
        const QPoint at = row.isValid() && viewport->rect().intersects(row) ? row.center() : QPoint(0, 0);
        return viewport->mapToGlobal(at);
    }

    TForm2& form_;
    QListWidget& list_;
    Desktop& desktop_;
};

}  // namespace

void TForm2::connectUndoRedo()
{
    ui_->ListBox1->installEventFilter(new ListMenuOpener(*this, *ui_->ListBox1, desktop_));
    noteTimer_.setSingleShot(true);
    noteTimer_.setInterval(kNoteMilliseconds);
    connect(&noteTimer_, &QTimer::timeout, this, [this] { clearNote(); });
}

QString TForm2::undoMenuText() const
{
    return menuText(kUndo, state_.session.undoStep());
}

QString TForm2::redoMenuText() const
{
    return menuText(kRedo, state_.session.redoStep());
}

QMenu* TForm2::showListMenu(const QPoint& where)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::optional<Step> undo = state_.session.undoStep();
    const std::optional<Step> redo = state_.session.redoStep();
    QAction* undoAction = menu->addAction(withKey(menuText(kUndo, undo), QKeySequence(Qt::CTRL | Qt::Key_Z)));
    undoAction->setEnabled(undo.has_value());
    connectGuarded(undoAction, &QAction::triggered, this, desktop_, [this] { undoLastChange(); });
    QAction* redoAction = menu->addAction(withKey(menuText(kRedo, redo), QKeySequence(Qt::CTRL | Qt::Key_Y)));
    redoAction->setEnabled(redo.has_value());
    connectGuarded(redoAction, &QAction::triggered, this, desktop_, [this] { redoLastChange(); });
    menu->popup(where);
    return menu;
}

void TForm2::undoLastChange()
{
    const std::optional<Step> step = state_.session.undoStep();
    bool done = false;
    if (!runWrite([&] { done = state_.session.undo(); }, [] {}))
        return;
    if (!done)
        desktop_.beep();
    else if (step)
        showNote(kUndone + changeText(changeMade(step->version.change)));
}

void TForm2::redoLastChange()
{
    const std::optional<Step> step = state_.session.redoStep();
    bool done = false;
    if (!runWrite([&] { done = state_.session.redo(); }, [] {}))
        return;
    if (!done)
        desktop_.beep();
    else if (step)
        showNote(kRedone + changeText(changeMade(step->version.change)));
}

void TForm2::showNote(const QString& text)
{
    note_ = text;
    // A tool tip over the list's top edge: it covers nothing of the form for
    // long and moves no control.
    QWidget* list = ui_->ListBox1;
    QToolTip::showText(list->mapToGlobal(QPoint(0, 0)), text, list, QRect(), kNoteMilliseconds);
    noteTimer_.start();
}

void TForm2::clearNote()
{
    note_.clear();
    noteTimer_.stop();
    QToolTip::hideText();
}

}  // namespace navoki
