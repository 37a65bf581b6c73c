#include "editor/NavokiSubU.h"

#include "platform/change_text.h"
#include "platform/guard.h"
#include "ui_TForm2.h"

#include <QContextMenuEvent>

namespace navoki {

namespace {

const QString kUndo = QStringLiteral("元に戻す");
const QString kRedo = QStringLiteral("やり直し");

QString menuText(const QString& what, const std::optional<Step>& step)
{
    if (!step)
        return what;
    return what + QStringLiteral("：") + changeText(changeMade(step->version.change));
}

// Opens the list's menu: from the keyboard at any time, from the mouse while
// no delete or move is under way (a right click then picks a row).
class ListMenuOpener : public QObject {
public:
    ListMenuOpener(TForm2& form, AppState& state, Desktop& desktop)
        : QObject(&form), form_(form), state_(state), desktop_(desktop)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ContextMenu)
            return QObject::eventFilter(watched, event);
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        const EditorState& e = state_.editor;
        if (menuEvent->reason() == QContextMenuEvent::Mouse && (e.DeleteMode || e.MoveMode))
            return true;
        runGuarded(desktop_, &form_, [&] { form_.showListMenu(menuEvent->globalPos()); });
        return true;
    }

private:
    TForm2& form_;
    AppState& state_;
    Desktop& desktop_;
};

}  // namespace

void TForm2::connectUndoRedo()
{
    ui_->ListBox1->installEventFilter(new ListMenuOpener(*this, state_, desktop_));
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
    QAction* undoAction = menu->addAction(menuText(kUndo, undo));
    undoAction->setEnabled(undo.has_value());
    connectGuarded(undoAction, &QAction::triggered, this, desktop_, [this] { undoLastChange(); });
    QAction* redoAction = menu->addAction(menuText(kRedo, redo));
    redoAction->setEnabled(redo.has_value());
    connectGuarded(redoAction, &QAction::triggered, this, desktop_, [this] { redoLastChange(); });
    menu->popup(where);
    return menu;
}

void TForm2::undoLastChange()
{
    bool done = false;
    if (runWrite([&] { done = state_.session.undo(); }, [] {}) && !done)
        desktop_.beep();
}

void TForm2::redoLastChange()
{
    bool done = false;
    if (runWrite([&] { done = state_.session.redo(); }, [] {}) && !done)
        desktop_.beep();
}

}  // namespace navoki
