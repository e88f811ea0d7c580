#include "demo/dlgconf.h"

#include <QDateTime>
#include <QIntValidator>

#include "ZarnReaderAPI.h"
#include "demo/core/ReaderRules.h"
#include "demo/core/TimeText.h"
#include "demo/resulttext.h"
#include "ui_dlgconf.h"

DlgConf::DlgConf(QWidget* parent) : QDialog(parent), ui(new Ui::DlgConf) {
    ui->setupUi(this);
    for (int i = 0; i < kAntennas; ++i) {
        m_checkPower[i] = findChild<QCheckBox*>(QStringLiteral("m_checkPower%1").arg(i + 1));
        m_editPower[i] = findChild<QLineEdit*>(QStringLiteral("m_editPower%1").arg(i + 1));
        Q_ASSERT(m_checkPower[i] && m_editPower[i]);
    }
    connect(ui->m_btnGetPower, &QPushButton::clicked, this, &DlgConf::OnGetPower);
    connect(ui->m_btnSetPower, &QPushButton::clicked, this, &DlgConf::OnSetPower);
    connect(ui->m_btnGetTime, &QPushButton::clicked, this, &DlgConf::OnGetTime);
    connect(ui->m_btnSetTime, &QPushButton::clicked, this, &DlgConf::OnSetTime);
    connect(ui->m_btnClose, &QPushButton::clicked, this, &DlgConf::reject);

    // The fields keep their size whatever the status says: room for two
    // digits and the unit hint, no more, no less.
    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral("00 dBm")) + 16;
    auto* range = new QIntValidator(zarn::demo::kMinPowerDbm, zarn::demo::kMaxPowerDbm, this);
    for (int i = 0; i < kAntennas; ++i) {
        m_checkPower[i]->setEnabled(true);
        m_editPower[i]->setEnabled(true);
        m_checkPower[i]->setChecked(false);
        m_editPower[i]->setFixedWidth(fieldWidth);
        m_editPower[i]->setValidator(range);
        m_editPower[i]->setPlaceholderText(tr("dBm"));
        m_editPower[i]->setToolTip(tr("Power of antenna %1 in dBm (%2-%3)")
                                       .arg(i + 1)
                                       .arg(zarn::demo::kMinPowerDbm)
                                       .arg(zarn::demo::kMaxPowerDbm));
    }
    // Three lines of text, always: a long refusal wraps instead of pushing
    // the fields and buttons about.
    ui->m_staticStatus->setFixedHeight(fontMetrics().lineSpacing() * 3 + 8);
    ui->m_timePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ui->m_timePicker->setDateTime(QDateTime::currentDateTime());
}

DlgConf::~DlgConf() = default;

void DlgConf::Load() {
    OnGetPower();
    OnGetTime();
}

QString DlgConf::StatusText() const {
    return ui->m_staticStatus->text();
}

void DlgConf::ShowStatus(const QString& what, const QString& text) {
    ui->m_staticStatus->setText(what + QStringLiteral(": ") + text);
    ui->m_staticStatus->setToolTip(ui->m_staticStatus->text());
}

void DlgConf::OnGetPower() {
    int32_t powers[kAntennas];
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRGetReaderPower(connect.constData(), powers, kAntennas);
    if (result != ZR_OK) {
        ShowStatus(tr("Antenna power"), FailureText(tr("Get failed"), result));
        return;
    }
    ShowStatus(tr("Antenna power"), tr("Get OK"));
    for (int i = 0; i < kAntennas; ++i) {
        if (powers[i] == -1) {
            // Stays disabled until the dialog is opened again.
            m_checkPower[i]->setChecked(false);
            m_checkPower[i]->setEnabled(false);
            m_editPower[i]->setEnabled(false);
        } else {
            m_editPower[i]->setText(QString::number(powers[i]));
        }
    }
    emit AntennasFound(zarn::demo::AntennasPresent(powers));
}

void DlgConf::OnSetPower() {
    int32_t powers[kAntennas];
    for (int i = 0; i < kAntennas; ++i) {
        powers[i] = -1;
        if (!m_checkPower[i]->isChecked()) continue;
        // Only the range the reader takes: a wrong field is named before
        // anything is sent.
        const auto power = zarn::demo::ParsePower(m_editPower[i]->text().toStdString());
        if (!power) {
            ShowStatus(tr("Antenna power"),
                       tr("Set failed: antenna %1 takes a whole number of dBm from %2 to %3, not "
                          "\"%4\"")
                           .arg(i + 1)
                           .arg(zarn::demo::kMinPowerDbm)
                           .arg(zarn::demo::kMaxPowerDbm)
                           .arg(m_editPower[i]->text()));
            m_editPower[i]->setFocus();
            return;
        }
        powers[i] = *power;
    }
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRSetReaderPower(connect.constData(), powers, kAntennas);
    ShowStatus(tr("Antenna power"),
               result == ZR_OK ? tr("Set OK") : FailureText(tr("Set failed"), result));
}

void DlgConf::OnGetTime() {
    uint32_t seconds = 0;
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRGetReaderTime(connect.constData(), &seconds, nullptr);
    if (result != ZR_OK) {
        ShowStatus(tr("Reader clock"), FailureText(tr("Get failed"), result));
        return;
    }
    ShowStatus(tr("Reader clock"), tr("Get OK"));
    ui->m_timePicker->setDateTime(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::LocalTime));
}
void DlgConf::OnSetTime() {
    // The picker shows local time.
    const QDateTime picked = ui->m_timePicker->dateTime();
    const QDate d = picked.date();
    const QTime t = picked.time();
    const int64_t seconds = zarn::demo::LocalToEpochSeconds(d.year(), d.month(), d.day(), t.hour(),
                                                            t.minute(), t.second());
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRSetReaderTime(connect.constData(), static_cast<uint32_t>(seconds), 0);
    ShowStatus(tr("Reader clock"),
               result == ZR_OK ? tr("Set OK") : FailureText(tr("Set failed"), result));
}
