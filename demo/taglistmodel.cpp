#include "demo/taglistmodel.h"

#include <QIODevice>
#include <QTextStream>

namespace {

const char* const kHeadings[] = {"EPC",   "TID",     "UserData", "PWD",
                                 "Count", "Antenna", "RSSI",     "Time"};

QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString TagListModel::Key(const QString& epc, const QString& tid, const QString& user,
                          const QString& pwd) {
    // The EPC compares ignoring case, the other three exactly. The separator
    // cannot occur in the texts (hexadecimal digits).
    const QChar sep(0x1F);
    return epc.toUpper() + sep + tid + sep + user + sep + pwd;
}

int TagListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TagListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TagListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != kSortRole) return {};
    const Row& r = m_rows.at(index.row());
    const bool sort = role == kSortRole;
    switch (index.column()) {
        case kEPC: return r.epc;
        case kTID: return r.tid;
        case kUserData: return r.user;
        case kPWD: return r.pwd;
        case kCount: return sort ? QVariant(r.count) : QVariant(QString::number(r.count));
        case kAntenna: return sort ? QVariant(r.antenna) : QVariant(QString::number(r.antenna));
        case kRssi: return sort ? QVariant(r.rssi) : QVariant(QString::number(r.rssi));
        case kTime: return r.time;
        default: return {};
    }
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return QString::fromLatin1(kHeadings[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TagListModel::Merge(const TagReport& report) {
    const QString key = Key(report.strEPC, report.strTID, report.strUser, report.strPWD);
    auto it = m_index.constFind(key);
    if (it == m_index.constEnd()) {
        m_index.insert(key, static_cast<int>(m_rows.size() + m_staged.size()));
        m_staged.push_back(Row{report.strEPC, report.strTID, report.strUser, report.strPWD, 1,
                               report.nAntenna, report.nRssi, report.strTime});
        return;
    }
    const int row = it.value();
    Row& r = row >= m_rows.size() ? m_staged[row - m_rows.size()] : m_rows[row];
    ++r.count;
    r.antenna = report.nAntenna;
    r.rssi = report.nRssi;
    r.time = report.strTime;
    if (row >= m_rows.size()) return;
    if (m_changedFirst < 0 || row < m_changedFirst) m_changedFirst = row;
    if (row > m_changedLast) m_changedLast = row;
}

void TagListModel::Commit() {
    if (m_changedFirst >= 0) {
        emit dataChanged(index(m_changedFirst, kCount), index(m_changedLast, kTime),
                         {Qt::DisplayRole});
        m_changedFirst = m_changedLast = -1;
    }
    if (!m_staged.isEmpty()) {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows({}, first, first + static_cast<int>(m_staged.size()) - 1);
        m_rows.append(m_staged);
        m_staged.clear();
        endInsertRows();
    }
}

void TagListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_staged.clear();
    m_index.clear();
    m_changedFirst = m_changedLast = -1;
    endResetModel();
}

bool TagListModel::ExportCsv(QIODevice& device) const {
    QTextStream out(&device);
    for (int c = 0; c < kColumns; ++c) out << (c ? "," : "") << kHeadings[c];
    out << "\r\n";
    for (const Row& r : m_rows) {
        out << CsvField(r.epc) << ',' << CsvField(r.tid) << ',' << CsvField(r.user) << ','
            << CsvField(r.pwd) << ',' << r.count << ',' << r.antenna << ',' << r.rssi << ','
            << CsvField(r.time) << "\r\n";
    }
    out.flush();
    return out.status() == QTextStream::Ok;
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
    invalidateRowsFilter();
}

bool TagFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_filter.isEmpty()) return true;
    const QAbstractItemModel* source = sourceModel();
    for (int column : {TagListModel::kEPC, TagListModel::kTID}) {
        const QString text = source->index(sourceRow, column, sourceParent).data().toString();
        if (text.contains(m_filter, Qt::CaseInsensitive)) return true;
    }
    return false;
}
