// The tag list behind m_listTags: one row per distinct tag with its read
// count, and the antenna, signal strength and reader time of its latest read.
//
// Merge rule: a report joins a row only when its EPC equals the row's EPC
// ignoring case and its TID, user and reserved texts equal the row's
// exactly. An EPC that is merely the beginning of a row's EPC makes a new
// row: two different tags never share a row.
//
// Rows are found through a hash of that key, so a report costs the same
// however long the list is. Reports are staged by Merge() and shown by
// Commit(), which inserts the new rows as one block and signals the changed
// counts once, so a burst of reports costs one repaint.
//
// The view shows the rows through TagFilterModel, which sorts by any
// column and filters by an EPC or TID substring.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QVector>

#include "demo/tagreport.h"

class QIODevice;

class TagListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kEPC, kTID, kUserData, kPWD, kCount, kAntenna, kRssi, kTime, kColumns };
    // The role sorting uses: numbers for the number columns, text otherwise.
    static constexpr int kSortRole = Qt::UserRole;

    struct Row {
        QString epc, tid, user, pwd;
        quint32 count = 0;
        int antenna = 0;
        int rssi = 0;
        QString time;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Stages one tag report (not a read end): merged into its row or new.
    void Merge(const TagReport& report);
    // Shows what Merge staged.
    void Commit();
    // Deletes every row, staged ones too.
    void Clear();

    // Rows shown plus rows staged: the number of distinct tags.
    int DistinctCount() const { return static_cast<int>(m_rows.size() + m_staged.size()); }
    const Row& RowAt(int row) const { return m_rows.at(row); }

    // Writes the shown rows as CSV (RFC 4180, header line first).
    bool ExportCsv(QIODevice& device) const;

    static QString Key(const QString& epc, const QString& tid, const QString& user,
                       const QString& pwd);

private:
    QVector<Row> m_rows;          // shown
    QVector<Row> m_staged;        // new since the last Commit, shown after m_rows
    QHash<QString, int> m_index;  // key -> row number (staged rows follow m_rows)
    int m_changedFirst = -1;      // shown rows whose count changed since Commit
    int m_changedLast = -1;
};

// Sorts TagListModel's rows by any column (numbers as numbers) and keeps
// those whose EPC or TID contains the filter text, ignoring case. Without
// a sort column the rows keep the order they were first seen in.
class TagFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TagFilterModel(QObject* parent = nullptr);

    void SetFilterText(const QString& text);
    const QString& FilterText() const { return m_filter; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_filter;
};
