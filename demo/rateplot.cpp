#include "demo/rateplot.h"

#include <QChart>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

void RateHistory::Add(int antenna, int reads, qint64 nowMs) {
    m_bins[nowMs / 1000][antenna] += reads;
}

void RateHistory::Forget(qint64 nowMs) {
    const qint64 oldest = nowMs / 1000 - kSeconds;
    m_bins.erase(m_bins.begin(), m_bins.lower_bound(oldest));
}

QMap<int, QVector<QPointF>> RateHistory::Series(qint64 nowMs) const {
    const qint64 now = nowMs / 1000;
    QMap<int, QVector<QPointF>> series;
    for (auto it = m_bins.lower_bound(now - kSeconds); it != m_bins.end() && it->first < now; ++it)
        for (const auto& [antenna, reads] : it->second) series[antenna];
    for (auto s = series.begin(); s != series.end(); ++s) {
        QVector<QPointF>& points = s.value();
        points.reserve(kSeconds);
        for (qint64 second = now - kSeconds; second < now; ++second) {
            int reads = 0;
            auto bin = m_bins.find(second);
            if (bin != m_bins.end()) {
                auto a = bin->second.find(s.key());
                if (a != bin->second.end()) reads = a->second;
            }
            points.append(QPointF(static_cast<double>(second - now), reads));
        }
    }
    return series;
}

RatePlot::RatePlot(QWidget* parent)
    : QChartView(parent), m_axisX(new QValueAxis), m_axisY(new QValueAxis) {
    setObjectName(QStringLiteral("m_ratePlot"));
    auto* chart = new QChart;
    chart->setTitle(tr("Reads per second, last minute"));
    chart->legend()->setVisible(false);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 0, 4, 0));
    m_axisX->setRange(-RateHistory::kSeconds, 0);
    m_axisX->setTickCount(7);
    m_axisX->setLabelFormat(QStringLiteral("%d s"));
    m_axisY->setRange(0, 10);
    m_axisY->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
}

void RatePlot::Refresh(qint64 nowMs) {
    m_history.Forget(nowMs);
    const QMap<int, QVector<QPointF>> series = m_history.Series(nowMs);
    double top = 0;
    for (auto s = series.begin(); s != series.end(); ++s) {
        QLineSeries*& line = m_lines[s.key()];
        if (line == nullptr) {
            line = new QLineSeries;
            line->setName(tr("Ant %1").arg(s.key()));
            chart()->addSeries(line);
            line->attachAxis(m_axisX);
            line->attachAxis(m_axisY);
        }
        line->replace(s.value());
        for (const QPointF& p : s.value()) top = std::max(top, p.y());
    }
    // Antennas that no longer read leave the plot.
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (series.contains(it.key())) {
            ++it;
            continue;
        }
        chart()->removeSeries(it.value());
        delete it.value();
        it = m_lines.erase(it);
    }
    chart()->legend()->setVisible(m_lines.size() > 1);
    m_axisY->setRange(0, std::max(10.0, top * 1.15));
}

QStringList RatePlot::LineNames() const {
    QStringList names;
    for (QLineSeries* line : m_lines) names << line->name();
    return names;
}
