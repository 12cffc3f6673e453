// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/XTMyListCtrl.h"

#include "controls/Colors.h"
#include "controls/XTXheader.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int kImageRole = Qt::UserRole + 1;  // image-list index of a row
constexpr int kDataRole = Qt::UserRole + 2;   // the row's data

// Row backgrounds by position: warm white (0x00F8FBFF), light blue (0x00FFF5F0); black text.
constexpr std::uint32_t kStripeWarmWhite = 0x00F8FBFF;
constexpr std::uint32_t kStripeLightBlue = 0x00FFF5F0;

const QColor kGridLineColor(218, 218, 218);

// Gives the horizontal part alone; callers add Qt::AlignVCenter.
Qt::Alignment ToQt(ColumnAlign align)
{
    switch (align) {
    case ColumnAlign::Right:
        return Qt::AlignRight;
    case ColumnAlign::Center:
        return Qt::AlignHCenter;
    case ColumnAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

}  // namespace

// A row that tells its list when its tick changes, whoever changed it.
class CXTMyListCtrl::Row final : public QTreeWidgetItem {
public:
    // Both a user's click and setCheckState end up in this virtual call, so one comparison before
    // and after catches every change. A row not yet in a list has no treeWidget() and stays
    // silent, which lets InsertItem set up the box without a notification. Setting the same state
    // again sends nothing.
    void setData(int column, int role, const QVariant& value) override
    {
        auto* list = static_cast<CXTMyListCtrl*>(treeWidget());
        if (role != Qt::CheckStateRole || column != 0 || !list) {
            QTreeWidgetItem::setData(column, role, value);
            return;
        }
        const bool wasTicked = IsTicked();
        QTreeWidgetItem::setData(column, role, value);
        const bool isTicked = IsTicked();
        if (wasTicked != isTicked)
            list->OnTickChanged(this, wasTicked, isTicked);
    }

    bool IsTicked() const { return data(0, Qt::CheckStateRole).toInt() == Qt::Checked; }
};

// Column alignment and the image-list icon, both looked up when a cell is drawn.
class CXTMyListCtrl::CellDelegate final : public QStyledItemDelegate {
public:
    explicit CellDelegate(CXTMyListCtrl& list) : QStyledItemDelegate(&list), m_list(list) {}

    // Opens the protected initStyleOption to the list, so ToolTipAt and CheckBoxRect measure with
    // the same alignment, icon and tick box that painting uses.
    void InitOption(QStyleOptionViewItem* option, const QModelIndex& index) const
    {
        initStyleOption(option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = ToQt(m_list.GetColumnAlign(index.column())) | Qt::AlignVCenter;
        // Only column 0 carries an image. A row without kImageRole, or with an index that yields a
        // null icon, keeps the plain option and reserves no room for an icon.
        if (index.column() != 0)
            return;
        const QVariant image = index.data(kImageRole);
        if (!image.isValid())
            return;
        const QIcon icon = m_list.GetImageList().Icon(image.toInt());
        if (icon.isNull())
            return;
        option->icon = icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = m_list.GetImageList().IconSize();
    }

    // A cut text without a tooltip of its own shows itself whole.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip || !index.isValid() || index.parent().isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString tip = m_list.ToolTipAt(index.row(), index.column());
        if (tip.isEmpty()) {
            // An empty tip must also take down the one shown for the cell the mouse was over
            // before.
            QToolTip::hideText();
            event->ignore();
        } else {
            // Passing the cell's rectangle makes Qt hide the tip as soon as the mouse leaves that
            // cell.
            QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
        }
        return true;
    }

private:
    CXTMyListCtrl& m_list;
};

CXTMyListCtrl::CXTMyListCtrl(QWidget* parent)
    : QTreeWidget(parent),
      m_header(new CXTXheader(this)),
      m_delegate(new CellDelegate(*this)),
      m_backgroundColors{controls::ColorFromColorref(kStripeWarmWhite),
                         controls::ColorFromColorref(kStripeLightBlue)},
      m_textColors{Qt::black, Qt::black}
{
    setHeader(m_header);
    // The tree view makes its header unclickable when it does not sort; a list header's
    // sections are buttons all the same.
    m_header->setSectionsClickable(true);
    // The view does not take ownership of a delegate; this one is freed as a child of the list,
    // which its constructor names as parent.
    setItemDelegate(m_delegate);
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view take one row's height for all, which keeps long lists quick; rows of differing
    // heights would be laid out wrongly.
    setUniformRowHeights(true);
    // Qt's own striping is off because drawRow paints the backgrounds from m_rowColors.
    setAlternatingRowColors(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideRight);
    setIconSize(m_images.IconSize());
    EnableUserRowColor(true);
    ApplyStyle();
}

CXTMyListCtrl::~CXTMyListCtrl() = default;

// With two columns, `column` 1 gives -1, while 2 and 9 both give 2. The count is raised before the
// width is set, since the header section has to exist by then. m_alignments grows by one entry
// with each column, so its index is the column number.
int CXTMyListCtrl::InsertColumn(int column, const QString& heading, ColumnAlign align,
                                int widthPixels)
{
    const int count = columnCount();
    if (column < count)
        return -1;
    setColumnCount(count + 1);
    m_alignments.push_back(align);
    QTreeWidgetItem* headings = headerItem();
    headings->setText(count, heading);
    headings->setTextAlignment(count, ToQt(align) | Qt::AlignVCenter);
    m_header->resizeSection(count, widthPixels);
    return count;
}

ColumnAlign CXTMyListCtrl::GetColumnAlign(int column) const
{
    return column >= 0 && column < static_cast<int>(m_alignments.size())
               ? m_alignments[static_cast<std::size_t>(column)]
               : ColumnAlign::Left;
}

QTreeWidgetItem* CXTMyListCtrl::Item(int row) const
{
    return row >= 0 && row < topLevelItemCount() ? topLevelItem(row) : nullptr;
}

// Shared by both insert calls; a null `image` means a row with neither image nor stored data, for
// which GetItemData gives 0. The row data is the index asked for, not the one reached: index 9 in
// a list of three rows inserts at 3 and stores 9.
int CXTMyListCtrl::InsertItem(int index, const QString& text, const int* image)
{
    if (index < 0)
        return -1;
    const int at = std::min(index, topLevelItemCount());
    auto* item = new Row;
    item->setText(0, text);
    if (image) {
        item->setData(0, kImageRole, *image);
        item->setData(0, kDataRole, QVariant::fromValue<qlonglong>(index));
    }
    // Done before the row joins the tree, so a new row arrives with its box already in place and
    // no ItemChanged goes out.
    ApplyCheckBox(item);
    insertTopLevelItem(at, item);
    return at;
}

// Whatever the index, the list grows by one position at its end, and that position is the one to
// colour. Inserting at 0 into four rows colours position 4; the rows pushed down take on the
// colours of their new positions.
int CXTMyListCtrl::InsertRow(int index, const QString& text)
{
    const int before = topLevelItemCount();
    const int inserted = InsertItem(index, text, nullptr);
    ColorPosition(before);
    return inserted;
}

int CXTMyListCtrl::InsertRowWithImage(int index, const QString& text, int image)
{
    const int inserted = InsertItem(index, text, &image);
    ColorPosition(index);
    return inserted;
}

// Picks the stripe by position modulo the number of backgrounds: with two of them position 4 gets
// the first and position 3 the second. Negative positions are skipped because the cast to an
// unsigned type would make them huge.
void CXTMyListCtrl::ColorPosition(int position)
{
    if (position < 0)
        return;
    const auto stripe = static_cast<std::size_t>(position) % m_backgroundColors.size();
    SetRowColor(position, m_textColors[stripe % m_textColors.size()], m_backgroundColors[stripe]);
}

bool CXTMyListCtrl::SetItemText(int row, int column, const QString& text)
{
    QTreeWidgetItem* item = Item(row);
    if (!item || column < 0 || column >= columnCount())
        return false;
    item->setText(column, text);
    return true;
}

bool CXTMyListCtrl::SetItemToolTip(int row, int column, const QString& text)
{
    QTreeWidgetItem* item = Item(row);
    if (!item || column < 0 || column >= columnCount())
        return false;
    item->setToolTip(column, text);
    return true;
}

QString CXTMyListCtrl::ToolTipAt(int row, int column) const
{
    const QTreeWidgetItem* item = Item(row);
    if (!item || column < 0 || column >= columnCount())
        return {};
    if (const QString own = item->toolTip(column); !own.isEmpty())
        return own;
    // The cell is laid out as for painting, so the room taken by the tick box and the icon does
    // not count as room for text. A text exactly as wide as its rectangle is not cut and gives no
    // tooltip.
    const QModelIndex index = indexFromItem(item, column);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.rect.setWidth(header()->sectionSize(column));
    m_delegate->InitOption(&option, index);
    const QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const QString text = item->text(column);
    return option.fontMetrics.horizontalAdvance(text) > textRect.width() ? text : QString();
}

QString CXTMyListCtrl::GetItemText(int row, int column) const
{
    const QTreeWidgetItem* item = Item(row);
    return item ? item->text(column) : QString();
}

bool CXTMyListCtrl::SetItemData(int row, std::intptr_t data)
{
    QTreeWidgetItem* item = Item(row);
    if (!item)
        return false;
    item->setData(0, kDataRole, QVariant::fromValue<qlonglong>(data));
    return true;
}

std::intptr_t CXTMyListCtrl::GetItemData(int row) const
{
    const QTreeWidgetItem* item = Item(row);
    return item ? static_cast<std::intptr_t>(item->data(0, kDataRole).toLongLong()) : 0;
}

bool CXTMyListCtrl::DeleteItem(int row)
{
    QTreeWidgetItem* item = Item(row);
    if (!item)
        return false;
    // Deleting a QTreeWidgetItem also takes it out of its tree. The entries in m_rowColors stay,
    // so the rows below move up into the colours of their new positions.
    delete item;
    return true;
}

void CXTMyListCtrl::DeleteAllItems()
{
    clear();
}

bool CXTMyListCtrl::GetCheck(int row) const
{
    const QTreeWidgetItem* item = Item(row);
    return item && item->data(0, Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Fails for a missing row or while kCheckBoxes is off. It returns true even when the tick already
// had that state, though no notification follows then.
bool CXTMyListCtrl::SetCheck(int row, bool ticked)
{
    QTreeWidgetItem* item = Item(row);
    if (!item || !(m_extendedStyle & ListStyle::kCheckBoxes))
        return false;
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    return true;
}

void CXTMyListCtrl::OnTickChanged(QTreeWidgetItem* item, bool wasTicked, bool isTicked)
{
    // The row number is looked up at this moment, so it is right even after rows were inserted or
    // deleted above it.
    emit ItemChanged(indexOfTopLevelItem(item), wasTicked, isTicked);
}

int CXTMyListCtrl::GetSelectedRow() const
{
    int first = -1;
    // The selection model promises no order, so the smallest row is searched for: 5, 2 and 7 give
    // 2.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        first = first < 0 ? index.row() : std::min(first, index.row());
    return first;
}

bool CXTMyListCtrl::SelectRow(int row)
{
    QTreeWidgetItem* item = Item(row);
    if (!item)
        return false;
    // In extended selection mode, making an item current also selects it and drops the earlier
    // selection.
    setCurrentItem(item);
    return true;
}

void CXTMyListCtrl::EnableUserRowColor(bool on)
{
    // Switching the colours off leaves m_rowColors as it is, so switching them on again brings the
    // same colours back.
    m_userRowColors = on;
    viewport()->update();
}

void CXTMyListCtrl::SetRowColor(int position, const QColor& text, const QColor& background,
                                bool redraw)
{
    if (position < 0)
        return;
    // The position need not have a row yet; the colours wait in the map until drawRow meets a row
    // there.
    m_rowColors[position] = RowColors{text, background};
    if (redraw)
        viewport()->update();
}

void CXTMyListCtrl::SetBkColor(const QColor& color)
{
    QPalette colors = palette();
    colors.setColor(QPalette::Base, color);
    setPalette(colors);
}

QColor CXTMyListCtrl::GetBkColor() const
{
    return palette().color(QPalette::Base);
}

void CXTMyListCtrl::SetTextColor(const QColor& color)
{
    QPalette colors = palette();
    colors.setColor(QPalette::Text, color);
    setPalette(colors);
}

void CXTMyListCtrl::SetExtendedStyle(unsigned style)
{
    m_extendedStyle = style;
    ApplyStyle();
}

void CXTMyListCtrl::ModifyExtendedStyle(unsigned remove, unsigned add)
{
    // Bits are removed before others are added, so a bit named in both ends up set. Style 0x5 with
    // remove 0x4 and add 0x20 becomes 0x21.
    SetExtendedStyle((m_extendedStyle & ~remove) | add);
}

void CXTMyListCtrl::ApplyStyle()
{
    const bool fullRow = (m_extendedStyle & ListStyle::kFullRowSelect) != 0;
    setSelectionBehavior(fullRow ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setAllColumnsShowFocus(fullRow);
    // Rows already in the list gain or lose their boxes here; later ones get theirs in InsertItem.
    for (int row = 0; row < topLevelItemCount(); ++row)
        ApplyCheckBox(topLevelItem(row));
    viewport()->update();
}

void CXTMyListCtrl::ApplyCheckBox(QTreeWidgetItem* item) const
{
    const bool boxes = (m_extendedStyle & ListStyle::kCheckBoxes) != 0;
    const bool hasBox = item->data(0, Qt::CheckStateRole).isValid();
    // A row that already fits the style is left alone, so its tick survives changes to other style
    // bits.
    if (boxes == hasBox)
        return;
    if (boxes) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
    } else {
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        // An invalid value removes the box altogether, where Qt::Unchecked would still draw an
        // empty one. For a ticked row this counts as a change from ticked to unticked, so
        // ItemChanged is sent.
        item->setData(0, Qt::CheckStateRole, QVariant());
    }
}

void CXTMyListCtrl::SetImageList(const CImageList& images)
{
    m_images = images;
    // Rows hold only image indexes and the delegate looks up the icon at each paint, so a new
    // image list shows after this repaint without touching any row.
    setIconSize(m_images.IconSize());
    viewport()->update();
}

QRect CXTMyListCtrl::RowRect(int row) const
{
    const QTreeWidgetItem* item = Item(row);
    if (!item)
        return {};
    const QRect first = visualItemRect(item);
    // Takes the full width of the viewport instead of the columns' width, to match HitTest, which
    // also counts the space right of the last column.
    return QRect(0, first.top(), viewport()->width(), first.height());
}

QRect CXTMyListCtrl::CheckBoxRect(int row) const
{
    QTreeWidgetItem* item = Item(row);
    if (!item || !item->data(0, Qt::CheckStateRole).isValid())
        return {};
    const QModelIndex index = indexFromItem(item, 0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    m_delegate->InitOption(&option, index);
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

int CXTMyListCtrl::HitTest(const QPoint& viewportPoint) const
{
    if (!viewport()->rect().contains(viewportPoint) || columnCount() == 0)
        return -1;
    // The point's x is replaced by one just inside column 0, so only its height decides the row.
    // Below the last row there is no index and the result is -1.
    const QModelIndex index = indexAt(QPoint(columnViewportPosition(0) + 1, viewportPoint.y()));
    return index.isValid() ? index.row() : -1;
}

void CXTMyListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    QStyleOptionViewItem rowOption = option;
    if (m_userRowColors) {
        const auto colors = m_rowColors.find(index.row());
        if (colors != m_rowColors.end()) {
            // The background goes down before the base class paints, so that the selection, icon
            // and text lie on top of it.
            painter->fillRect(option.rect, colors->second.background);
            rowOption.palette.setColor(QPalette::Text, colors->second.text);
        }
    }
    QTreeWidget::drawRow(painter, rowOption, index);

    if (!(m_extendedStyle & ListStyle::kGridLines))
        return;
    // The painter is shared with the rows drawn after this one, so the pen has to be put back.
    painter->save();
    painter->setPen(kGridLineColor);
    const QRect& r = option.rect;
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    for (int column = 0; column < columnCount(); ++column) {
        // This is the column's last pixel: a column at 0 with width 100 has its line at x = 99.
        const int right = columnViewportPosition(column) + columnWidth(column) - 1;
        painter->drawLine(right, r.top(), right, r.bottom());
    }
    painter->restore();
}

void CXTMyListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton;
    // The row is found before the base class handles the event, because handlers it triggers may
    // change the list. The signal goes out after it, once Qt's own handling is complete.
    const int row = left ? HitTest(event->position().toPoint()) : -1;
    QTreeWidget::mouseDoubleClickEvent(event);
    if (left)
        emit DoubleClicked(row);
}
