#include "demo/dlgconf.h"

#include <QDateTime>
#include <ctime>

#include "ZarnReaderAPI.h"
#include "demo/dlgcustom.h"  // ParseDecimal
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

    // Opening asks the reader nothing: Get reads the powers.
    for (int i = 0; i < kAntennas; ++i) {
        m_checkPower[i]->setEnabled(true);
        m_editPower[i]->setEnabled(true);
        m_checkPower[i]->setChecked(false);
        m_editPower[i]->setPlaceholderText(tr("dBm"));
        m_editPower[i]->setToolTip(
            tr("Power of antenna %1 in dBm (0-33; the reader refuses what it cannot take)")
                .arg(i + 1));
    }
    ui->m_timePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ui->m_timePicker->setDateTime(QDateTime::currentDateTime());
}

DlgConf::~DlgConf() = default;

void DlgConf::OnGetPower() {
    int32_t powers[kAntennas];
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRGetReaderPower(connect.constData(), powers, kAntennas);
    if (result != ZR_OK) {
        ui->m_staticPowerStatus->setText(FailureText(tr("Get failed"), result));
        return;
    }
    ui->m_staticPowerStatus->setText(tr("Get OK"));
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
}

void DlgConf::OnSetPower() {
    int32_t powers[kAntennas];
    for (int i = 0; i < kAntennas; ++i)
        powers[i] = m_checkPower[i]->isChecked() ? ParseDecimal(m_editPower[i]->text()) : -1;
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRSetReaderPower(connect.constData(), powers, kAntennas);
    ui->m_staticPowerStatus->setText(result == ZR_OK ? tr("Set OK")
                                                     : FailureText(tr("Set failed"), result));
}

void DlgConf::OnGetTime() {
    uint32_t seconds = 0;
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRGetReaderTime(connect.constData(), &seconds, nullptr);
    if (result != ZR_OK) {
        ui->m_staticTimeStatus->setText(FailureText(tr("Get failed"), result));
        return;
    }
    ui->m_staticTimeStatus->setText(tr("Get OK"));
    ui->m_timePicker->setDateTime(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::LocalTime));
}

void DlgConf::OnSetTime() {
    // The picker's local date and time, broken down and passed through the
    // C library's mktime: the picker shows local time.
    const QDateTime picked = ui->m_timePicker->dateTime();
    const QDate d = picked.date();
    const QTime t = picked.time();
    std::tm fields{};
    fields.tm_year = d.year() - 1900;
    fields.tm_mon = d.month() - 1;
    fields.tm_mday = d.day();
    fields.tm_hour = t.hour();
    fields.tm_min = t.minute();
    fields.tm_sec = t.second();
    fields.tm_isdst = -1;
    const int64_t seconds = static_cast<int64_t>(std::mktime(&fields));
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRSetReaderTime(connect.constData(), static_cast<uint32_t>(seconds), 0);
    ui->m_staticTimeStatus->setText(result == ZR_OK ? tr("Set OK")
                                                    : FailureText(tr("Set failed"), result));
}
