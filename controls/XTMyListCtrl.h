// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CXTMyListCtrl: the report list of the drive lists and the job log. Columns with a heading,
// a width in pixels and an alignment; rows addressed by position; optional tick boxes, grid
// lines and full-row selection; a small-icon image list; row colours that belong to row
// positions, not to items, so a list stays striped whatever index rows go in at.
//
// Notifications (connect with function pointers):
//   ItemChanged(row, wasTicked, isTicked)  a row's tick changed, by the user or by SetCheck
//   DoubleClicked(row)                     a left double click; row -1 when it hit no row
// Rows go in through InsertRow / InsertRowWithImage (rows added through the QTreeWidget
// calls do not notify their ticks).
#include "controls/ImageList.h"

#include <QColor>
#include <QTreeWidget>

#include <cstdint>
#include <map>
#include <vector>

class CXTXheader;

enum class ColumnAlign { Left, Right, Center };

// Extended list styles, with the numbers the windows pass.
namespace ListStyle {
inline constexpr unsigned kGridLines = 0x1;
inline constexpr unsigned kCheckBoxes = 0x4;
inline constexpr unsigned kFullRowSelect = 0x20;
inline constexpr unsigned kFlatScrollBars = 0x100;  // accepted; the look is the style's
}  // namespace ListStyle

class CXTMyListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CXTMyListCtrl(QWidget* parent = nullptr);
    ~CXTMyListCtrl() override;

    // Columns. Columns are appended: `column` past the end means the end; a column in front
    // of existing ones is refused (-1). Returns the index of the new column.
    int InsertColumn(int column, const QString& heading, ColumnAlign align = ColumnAlign::Left,
                     int widthPixels = 100);
    int GetColumnCount() const { return columnCount(); }
    ColumnAlign GetColumnAlign(int column) const;
    CXTXheader* GetHeaderCtrl() const { return m_header; }

    // Inserts a row with the text of column 0 at `index` (past the end: at the end) and gives
    // row position n its colours, n being the number of rows before the insertion. Returns the
    // new row's index, or -1 (for a negative index; position n is coloured all the same).
    int InsertRow(int index, const QString& text);
    // Inserts a row with text and image-list index, stores `index` as the row's data and
    // colours row position `index`. Returns the new row's index or -1.
    int InsertRowWithImage(int index, const QString& text, int image);

    int GetItemCount() const { return topLevelItemCount(); }
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // A cell's own tooltip. Without one, a cell whose text is cut to its column's width
    // shows the whole text as its tooltip.
    bool SetItemToolTip(int row, int column, const QString& text);
    // The tooltip the cell shows: its own, else its whole text when that is cut, else none.
    QString ToolTipAt(int row, int column) const;
    bool SetItemData(int row, std::intptr_t data);
    std::intptr_t GetItemData(int row) const;
    bool DeleteItem(int row);
    void DeleteAllItems();

    // Ticks (with kCheckBoxes). SetCheck notifies ItemChanged when the tick really changes.
    bool GetCheck(int row) const;
    bool SetCheck(int row, bool ticked = true);

    // Selection: the first selected row or -1; selecting makes the row current.
    int GetSelectedRow() const;
    bool SelectRow(int row);

    // Row colours by position. Enabled from construction, with the two-colour striping.
    void EnableUserRowColor(bool on);
    void SetRowColor(int position, const QColor& text, const QColor& background,
                     bool redraw = true);

    void SetBkColor(const QColor& color);
    QColor GetBkColor() const;
    void SetTextColor(const QColor& color);

    unsigned GetExtendedStyle() const { return m_extendedStyle; }
    void SetExtendedStyle(unsigned style);
    void ModifyExtendedStyle(unsigned remove, unsigned add);

    void SetImageList(const CImageList& images);
    const CImageList& GetImageList() const { return m_images; }

    // Where a user clicks, in viewport coordinates: the row (empty for no such row), its tick
    // box, and the row under a point (-1 for none; anywhere across the row counts).
    QRect RowRect(int row) const;
    QRect CheckBoxRect(int row) const;
    int HitTest(const QPoint& viewportPoint) const;

signals:
    void ItemChanged(int row, bool wasTicked, bool isTicked);
    void DoubleClicked(int row);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class Row;
    class CellDelegate;
    struct RowColors {
        QColor text;
        QColor background;
    };

    QTreeWidgetItem* Item(int row) const;
    int InsertItem(int index, const QString& text, const int* image);
    void ColorPosition(int position);
    void ApplyCheckBox(QTreeWidgetItem* item) const;
    void ApplyStyle();
    void OnTickChanged(QTreeWidgetItem* item, bool wasTicked, bool isTicked);

    CXTXheader* m_header = nullptr;
    CellDelegate* m_delegate = nullptr;
    std::vector<QColor> m_backgroundColors;
    std::vector<QColor> m_textColors;
    bool m_userRowColors = false;
    std::map<int, RowColors> m_rowColors;
    std::vector<ColumnAlign> m_alignments;
    CImageList m_images;
    unsigned m_extendedStyle = 0;
};
