// The tag list behind m_listTags: the core's TagTable (one row per distinct
// tag: read count, antenna and signal strength of the latest read, first and
// last seen, the GS1 name of its EPC) shown as a Qt model.
//
// Reports are staged by Merge() and shown by Commit(), which inserts the new
// rows as one block and signals the changed counts once, so a burst of
// reports costs one repaint.
//
// The view shows the rows through TagFilterModel, which sorts by any
// column and filters by an EPC, TID or GS1 name substring.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <vector>

#include "demo/core/TagTable.h"
#include "demo/tagreport.h"

class QIODevice;

class TagListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        kEPC = zarn::demo::kColEPC,
        kTID = zarn::demo::kColTID,
        kUserData = zarn::demo::kColUserData,
        kPWD = zarn::demo::kColPWD,
        kCount = zarn::demo::kColCount,
        kAntenna = zarn::demo::kColAntenna,
        kRssi = zarn::demo::kColRssi,
        kTime = zarn::demo::kColTime,
        kFirstSeen = zarn::demo::kColFirstSeen,
        kGs1 = zarn::demo::kColGs1,
        kColumns = zarn::demo::kColumns
    };
    // The role sorting uses: numbers for the number columns, text otherwise.
    static constexpr int kSortRole = Qt::UserRole;

    using Row = zarn::demo::TagRow;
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
    // A written tag's row shows its new EPC.
    void ReplaceEpc(int row, const QString& epc);

    // Rows shown plus rows staged: the number of distinct tags.
    int DistinctCount() const { return static_cast<int>(m_table.Size()); }
    const Row& RowAt(int row) const { return m_table.Row(static_cast<size_t>(row)); }
    const zarn::demo::TagTable& Table() const { return m_table; }

private:
    zarn::demo::TagTable m_table;
    int m_shown = 0;          // rows [0, m_shown) are shown; the rest are staged
    int m_changedFirst = -1;  // shown rows whose count changed since Commit
    int m_changedLast = -1;
};

// Sorts TagListModel's rows by any column (numbers as numbers) and keeps
// those whose EPC, TID or GS1 name contains the filter text, ignoring case.
// Without a sort column the rows keep the order they were first seen in.
class TagFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TagFilterModel(QObject* parent = nullptr);

    void SetFilterText(const QString& text);
    const QString& FilterText() const { return m_filter; }
    // The list's rows in the order shown (filtered and sorted).
    std::vector<size_t> ShownRows() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_filter;
    std::string m_filterText;
};
