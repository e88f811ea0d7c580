// The read-rate plot under the tag list: reads per second over the last
// minute, one line per antenna when several antennas read.
#pragma once

#include <QChartView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QVector>
#include <map>

class QLineSeries;
class QValueAxis;

// Reads counted per antenna in one-second bins, kept for a minute. Pure
// data, fed by the dialog with its clock (milliseconds, any origin).
class RateHistory {
public:
    static constexpr int kSeconds = 60;

    // Counts `reads` reports of `antenna` at `nowMs`.
    void Add(int antenna, int reads, qint64 nowMs);
    // Drops the bins older than a minute before `nowMs`.
    void Forget(qint64 nowMs);
    void Clear() { m_bins.clear(); }

    // Per antenna that read in the last minute, the whole seconds before
    // `nowMs`: x = seconds before now (-60..-1), y = reads in that second.
    QMap<int, QVector<QPointF>> Series(qint64 nowMs) const;

private:
    std::map<qint64, std::map<int, int>> m_bins;  // second -> antenna -> reads
};

class RatePlot : public QChartView {
    Q_OBJECT
public:
    explicit RatePlot(QWidget* parent = nullptr);

    RateHistory& History() { return m_history; }
    // Redraws the lines from the history as of `nowMs`.
    void Refresh(qint64 nowMs);
    // The antennas drawn, in order ("Ant 1", ...): one line each.
    QStringList LineNames() const;

private:
    RateHistory m_history;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QMap<int, QLineSeries*> m_lines;
};
