#include "taglistmodel.h"

#include <QIODevice>
#include <QTextStream>

namespace {

const char* const kHeadings[] = {"EPC", "TID", "UserData", "PWD", "Count", "Time"};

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
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const Row& r = m_rows.at(index.row());
    switch (index.column()) {
        case kEPC: return r.epc;
        case kTID: return r.tid;
        case kUserData: return r.user;
        case kPWD: return r.pwd;
        case kCount: return QString::number(r.count);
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
        m_staged.push_back(
            Row{report.strEPC, report.strTID, report.strUser, report.strPWD, 1, report.strTime});
        return;
    }
    const int row = it.value();
    if (row >= m_rows.size()) {
        Row& r = m_staged[row - m_rows.size()];
        ++r.count;
        r.time = report.strTime;
        return;
    }
    Row& r = m_rows[row];
    ++r.count;
    r.time = report.strTime;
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
    for (int c = 0; c < kColumns; ++c)
        out << (c ? "," : "") << kHeadings[c];
    out << "\r\n";
    for (const Row& r : m_rows) {
        out << CsvField(r.epc) << ',' << CsvField(r.tid) << ',' << CsvField(r.user) << ','
            << CsvField(r.pwd) << ',' << r.count << ',' << CsvField(r.time) << "\r\n";
    }
    out.flush();
    return out.status() == QTextStream::Ok;
}
