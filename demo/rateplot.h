// The read-rate plot under the tag list: reads per second over the last
// minute of the read, one line per antenna when several antennas read,
// drawn from the same counts as the rate line (zarn::demo::RateMeter).
#pragma once

#include <QChartView>
#include <QMap>
#include <cstdint>

class QLineSeries;
class QValueAxis;

namespace zarn::demo {
class RateMeter;
}

class RatePlot : public QChartView {
    Q_OBJECT
public:
    explicit RatePlot(QWidget* parent = nullptr);

    // Redraws the lines from the meter as of `nowMs`.
    void Refresh(const zarn::demo::RateMeter& meter, uint32_t nowMs);
    // The antennas drawn, in order ("Ant 1", ...): one line each.
    QStringList LineNames() const;
    // The points of one antenna's line (y per second, oldest first).
    QList<QPointF> Points(int antenna) const;

private:
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QMap<int, QLineSeries*> m_lines;
};
