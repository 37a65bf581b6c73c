#pragma once

#include <QComboBox>
#include <QListWidget>

#include <stdexcept>
#include <string>
#include <string_view>

namespace navoki {

// "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (%d)": a row that does not exist.
class ListIndexError : public std::runtime_error {
public:
    explicit ListIndexError(int index);
};

// "行を挿入できません": an insertion past the end of the list.
class ListInsertError : public std::runtime_error {
public:
    ListInsertError();
};

// The editor's list widget. A press with the left button moves the selection
// first, as usual; a press with any other button leaves the selection where
// it is. Either way mouseDown is emitted afterwards.
class RowListWidget : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    // What a key that picks the selected row runs: the same as a click on
    // it, the selection staying where the arrow keys put it.
    void pressSelectedRow() { emit mouseDown(Qt::NoButton); }

signals:
    void mouseDown(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Rows of byte strings over a QListWidget: each row keeps the entry line's
// bytes as item data and shows them decoded. The row count only changes
// through setRowCount and remove.
class RowList {
public:
    explicit RowList(QListWidget* widget) : w_(widget) {}

    int count() const { return w_->count(); }
    int selectedIndex() const;  // -1 when no row is selected

    void setRowCount(int n);  // adds empty rows at the end, or drops rows
    void setItemHeight(int px) { itemHeight_ = px; }
    std::string read(int index) const;
    void write(int index, std::string_view bytes);  // keeps the selection
    void remove(int index);                         // no row there: nothing happens
    void move(int from, int to);

private:
    QListWidget* w_;
    int itemHeight_ = 0;
};

// The launcher's drop-down rows: written by index, added at the end when the
// index equals the count, and dropped from the end only by truncate. The
// chosen row is the one the user picked since the text field was last set.
class ChoiceList {
public:
    explicit ChoiceList(QComboBox* combo);

    int count() const { return c_->count(); }
    void write(int index, std::string_view bytes);
    std::string read(int index) const;
    int chosenIndex() const { return c_->currentIndex(); }
    void setFieldText(const QString& text);  // leaves no row chosen
    void choose(int index);                  // as a pick of row `index` by the user
    void truncate(int count);                // drops the rows from `count` on

private:
    QComboBox* c_;
};

}  // namespace navoki
