/*
 * Keeps byte strings as rows of a list widget and a combo box. Each write stores the full bytes as
 * item data and sets a decoded, possibly shortened text for show; each read returns the stored
 * bytes, never the text. RowList and ChoiceList hold no rows themselves, so the widget's current
 * count decides which indexes are valid.
 */
#include "platform/row_list.h"

#include "platform/sjis.h"

#include <QMouseEvent>

#include <algorithm>

namespace navoki {

namespace {

// Must stay Qt::UserRole: addItem in ChoiceList::write stores its data under that role, and read
// looks for it here.
constexpr int kBytesRole = Qt::UserRole;

QByteArray toBytes(std::string_view s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

std::string fromBytes(const QVariant& v)
{
    return v.toByteArray().toStdString();
}

}  // namespace

ListIndexError::ListIndexError(int index)
    : std::runtime_error("ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (" + std::to_string(index) + ")")
{
}

ListInsertError::ListInsertError() : std::runtime_error("行を挿入できません") {}

void RowListWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        QListWidget::mousePressEvent(event);
    else
        event->accept();
    emit mouseDown(event->button());
}

int RowList::selectedIndex() const
{
    const auto selected = w_->selectedItems();
    return selected.isEmpty() ? -1 : w_->row(selected.constFirst());
}

void RowList::setRowCount(int n)
{
    // takeItem hands the item over to the caller, so it has to be deleted here.
    while (w_->count() > n)
        delete w_->takeItem(w_->count() - 1);
    while (w_->count() < n) {
        auto* item = new QListWidgetItem(w_);
        item->setData(kBytesRole, QByteArray());
        // Applies to rows created from now on; existing rows keep their height, and 0 leaves the
        // widget's own.
        if (itemHeight_ > 0)
            item->setSizeHint(QSize(0, itemHeight_));
    }
}

std::string RowList::read(int index) const
{
    if (index < 0 || index >= w_->count())
        throw ListIndexError(index);
    return fromBytes(w_->item(index)->data(kBytesRole));
}

void RowList::write(int index, std::string_view bytes)
{
    if (index < 0 || index >= w_->count())
        throw ListIndexError(index);
    QListWidgetItem* item = w_->item(index);
    item->setData(kBytesRole, toBytes(bytes));
    item->setText(sjis::decodeShown(bytes));
}

void RowList::remove(int index)
{
    if (index < 0 || index >= w_->count())
        return;
    delete w_->takeItem(index);
}

// `to` counts the rows left once `from` is taken out: with A, B, C, move(0, 2) gives B, C, A.
void RowList::move(int from, int to)
{
    // Nothing to move, but read still throws for a row that does not exist.
    if (from == to) {
        (void)read(from);
        return;
    }
    if (from < 0 || from >= w_->count())
        throw ListIndexError(from);
    // Taking the item out loses its selection, so it is noted here and set again after the
    // insertion.
    const bool wasSelected = w_->item(from)->isSelected();
    QListWidgetItem* item = w_->takeItem(from);
    if (to < 0 || to > w_->count()) {
        delete item;
        throw ListInsertError();
    }
    w_->insertItem(to, item);
    item->setSelected(wasSelected);
}

ChoiceList::ChoiceList(QComboBox* combo) : c_(combo) {}

void ChoiceList::write(int index, std::string_view bytes)
{
    if (index < 0 || index > c_->count())
        throw ListIndexError(index);
    const QString text = sjis::decodeShown(bytes);
    if (index == c_->count()) {
        c_->addItem(text, toBytes(bytes));
    } else {
        c_->setItemText(index, text);
        c_->setItemData(index, toBytes(bytes), kBytesRole);
    }
}

std::string ChoiceList::read(int index) const
{
    if (index < 0 || index >= c_->count())
        throw ListIndexError(index);
    return fromBytes(c_->itemData(index, kBytesRole));
}

void ChoiceList::choose(int index)
{
    c_->setCurrentIndex(index);
}

void ChoiceList::truncate(int count)
{
    // A negative count empties the list, as 0 does.
    while (c_->count() > std::max(count, 0))
        c_->removeItem(c_->count() - 1);
}

void ChoiceList::setFieldText(const QString& text)
{
    // The index goes first: changing it rewrites the edit text, which would wipe out the new text.
    c_->setCurrentIndex(-1);
    c_->setEditText(text);
}

}  // namespace navoki
