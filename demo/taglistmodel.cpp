#include "demo/taglistmodel.h"

using zarn::demo::CellText;
using zarn::demo::ColumnHeading;

int TagListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shown;
}

int TagListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TagListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown) return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != kSortRole) return {};
    const Row& r = RowAt(index.row());
    if (role == kSortRole) {
        switch (index.column()) {
            case kCount: return QVariant(r.count);
            case kAntenna: return QVariant(r.antenna);
            case kRssi: return QVariant(r.rssi);
            default: break;
        }
    }
    return QString::fromStdString(CellText(r, index.column()));
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return QString::fromLatin1(ColumnHeading(section));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TagListModel::Merge(const TagReport& report) {
    const zarn::demo::TagTable::Merged merged = m_table.Merge(report);
    const int row = static_cast<int>(merged.row);
    if (merged.added || row >= m_shown) return;
    if (m_changedFirst < 0 || row < m_changedFirst) m_changedFirst = row;
    if (row > m_changedLast) m_changedLast = row;
}

void TagListModel::Commit() {
    if (m_changedFirst >= 0) {
        emit dataChanged(index(m_changedFirst, kCount), index(m_changedLast, kColumns - 1),
                         {Qt::DisplayRole});
        m_changedFirst = m_changedLast = -1;
    }
    const int size = static_cast<int>(m_table.Size());
    if (size > m_shown) {
        beginInsertRows({}, m_shown, size - 1);
        m_shown = size;
        endInsertRows();
    }
}

void TagListModel::Clear() {
    beginResetModel();
    m_table.Clear();
    m_shown = 0;
    m_changedFirst = m_changedLast = -1;
    endResetModel();
}

void TagListModel::ReplaceEpc(int row, const QString& epc) {
    if (row < 0 || row >= m_shown) return;
    m_table.ReplaceEpc(static_cast<size_t>(row), epc.toStdString());
    emit dataChanged(index(row, kEPC), index(row, kEPC), {Qt::DisplayRole});
    emit dataChanged(index(row, kGs1), index(row, kGs1), {Qt::DisplayRole});
}

TagFilterModel::TagFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(TagListModel::kSortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    // Reports arrive all the time: the order and the filter follow them.
    setDynamicSortFilter(true);
}

void TagFilterModel::SetFilterText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_filter) return;
    m_filter = trimmed;
    m_filterText = trimmed.toStdString();
    invalidateRowsFilter();
}

std::vector<size_t> TagFilterModel::ShownRows() const {
    std::vector<size_t> rows;
    rows.reserve(static_cast<size_t>(rowCount()));
    for (int r = 0; r < rowCount(); ++r)
        rows.push_back(static_cast<size_t>(mapToSource(index(r, 0)).row()));
    return rows;
}

bool TagFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const auto* model = static_cast<const TagListModel*>(sourceModel());
    return zarn::demo::RowMatches(model->RowAt(sourceRow), m_filterText);
}
