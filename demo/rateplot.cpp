#include "demo/rateplot.h"

#include <QChart>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

#include "demo/core/RateMeter.h"

using zarn::demo::RateMeter;

RatePlot::RatePlot(QWidget* parent)
    : QChartView(parent), m_axisX(new QValueAxis), m_axisY(new QValueAxis) {
    setObjectName(QStringLiteral("m_ratePlot"));
    auto* chart = new QChart;
    chart->setTitle(tr("Reads per second, last minute"));
    chart->legend()->setVisible(false);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 0, 4, 0));
    m_axisX->setRange(-RateMeter::kPlotSeconds, 0);
    m_axisX->setTickCount(7);
    m_axisX->setLabelFormat(QStringLiteral("%d s"));
    m_axisY->setRange(0, 10);
    m_axisY->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
}

void RatePlot::Refresh(const RateMeter& meter, uint32_t nowMs) {
    const auto series = meter.Series(nowMs);
    // Seconds before the read began are not drawn (not as zero reads).
    const size_t complete = meter.ElapsedMs(nowMs) / 1000;
    const size_t first =
        complete >= RateMeter::kPlotSeconds ? 0 : RateMeter::kPlotSeconds - complete;
    double top = 0;
    for (const auto& [antenna, reads] : series) {
        QLineSeries*& line = m_lines[antenna];
        if (line == nullptr) {
            line = new QLineSeries;
            line->setName(tr("Ant %1").arg(antenna));
            chart()->addSeries(line);
            line->attachAxis(m_axisX);
            line->attachAxis(m_axisY);
        }
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(reads.size()));
        // x: seconds before the last whole second, -60 .. -1.
        for (size_t i = first; i < reads.size(); ++i) {
            points.append(QPointF(static_cast<double>(i) - RateMeter::kPlotSeconds, reads[i]));
            top = std::max(top, static_cast<double>(reads[i]));
        }
        line->replace(points);
    }
    // Antennas that no longer read leave the plot.
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (series.count(it.key())) {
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

QList<QPointF> RatePlot::Points(int antenna) const {
    const QLineSeries* line = m_lines.value(antenna);
    return line ? line->points() : QList<QPointF>{};
}
