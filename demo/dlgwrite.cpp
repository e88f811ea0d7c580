#include "demo/dlgwrite.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "ZarnReaderAPI.h"
#include "demo/resulttext.h"
#include "ui_dlgwrite.h"

namespace {
constexpr int kMaxDataChars = 1020;
}

DlgWrite::DlgWrite(QWidget* parent) : QDialog(parent), ui(new Ui::DlgWrite) {
    ui->setupUi(this);
    connect(ui->m_btnConfirm, &QPushButton::clicked, this, &DlgWrite::accept);
    connect(ui->m_btnCancel, &QPushButton::clicked, this, &DlgWrite::reject);
    connect(ui->m_checkShowPassword, &QCheckBox::toggled, this, [this](bool show) {
        ui->m_editPassword->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(ui->m_editData, &QPlainTextEdit::textChanged, this, &DlgWrite::LimitData);
    // What a GS1 input becomes is shown as it is typed and as the choices
    // and the bank change.
    ui->m_comboScheme->addItem(tr("smallest"), QString());
    for (const std::string& scheme : zarn::demo::EncodableSchemes())
        ui->m_comboScheme->addItem(QString::fromStdString(scheme), QString::fromStdString(scheme));
    connect(ui->m_editData, &QPlainTextEdit::textChanged, this, &DlgWrite::UpdateEncoded);
    connect(ui->m_spinFilter, &QSpinBox::valueChanged, this, &DlgWrite::UpdateEncoded);
    connect(ui->m_spinPrefixLength, &QSpinBox::valueChanged, this, &DlgWrite::UpdateEncoded);
    connect(ui->m_comboScheme, &QComboBox::currentIndexChanged, this, &DlgWrite::UpdateEncoded);
    connect(ui->m_radioWriteEPC, &QRadioButton::toggled, this, &DlgWrite::UpdateEncoded);
    // The data box is multi-line but does not keep Enter: Enter confirms the
    // write, as in a one-line box (only the EPC and TID boxes keep it).
    ui->m_editData->installEventFilter(this);
}

bool DlgWrite::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->m_editData && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

DlgWrite::~DlgWrite() = default;

void DlgWrite::Initialize() {
    m_initialized = true;
    ui->m_editMatchEPC->setPlainText(m_strEPC);
    ui->m_editMatchTID->setPlainText(m_strTID);
    ui->m_editMatchEPC->setEnabled(false);
    ui->m_editMatchTID->setEnabled(false);
    ui->m_editPassword->setMaxLength(8);
    ui->m_editData->setPlaceholderText(
        tr("Data as hex digits, whole 16-bit words (4 digits each), e.g. 1111222233334444; "
           "for the EPC bank also a GS1 URI or element string, e.g. "
           "urn:epc:tag:sgtin-96:3.0614141.812345.6789, urn:epc:id:sgtin:0614141.812345.6789 "
           "or (01)80614141123458(21)6789"));
    ui->m_spinFilter->setValue(ui->m_spinFilter->minimum());              // auto
    ui->m_spinPrefixLength->setValue(ui->m_spinPrefixLength->minimum());  // auto
    ui->m_comboScheme->setCurrentIndex(0);                                // the smallest that fits
    ui->m_editPassword->setText(QStringLiteral("00000000"));
    ui->m_radioMatchEPC->setChecked(true);
    ui->m_radioWriteEPC->setChecked(true);
    UpdateEncoded();
}

void DlgWrite::showEvent(QShowEvent* event) {
    if (!m_initialized) Initialize();
    QDialog::showEvent(event);
}

void DlgWrite::LimitData() {
    const QString text = ui->m_editData->toPlainText();
    if (text.size() <= kMaxDataChars) return;
    ui->m_editData->setPlainText(text.left(kMaxDataChars));
    ui->m_editData->moveCursor(QTextCursor::End);
}

zarn::demo::Gs1Choices DlgWrite::Choices() const {
    zarn::demo::Gs1Choices choices;
    choices.filter = ui->m_spinFilter->value();  // the minimum, -1, is auto
    choices.scheme = ui->m_comboScheme->currentData().toString().toStdString();
    const int prefix = ui->m_spinPrefixLength->value();
    choices.companyPrefixLength = prefix == ui->m_spinPrefixLength->minimum() ? -1 : prefix;
    return choices;
}

zarn::demo::WriteData DlgWrite::Prepared() const {
    return zarn::demo::PrepareWriteData(ui->m_editData->toPlainText().toStdString(),
                                        ui->m_radioWriteEPC->isChecked(), Choices());
}

void DlgWrite::UpdateEncoded() {
    const bool gs1 = zarn::demo::IsGs1Input(ui->m_editData->toPlainText().toStdString());
    for (QWidget* w :
         {static_cast<QWidget*>(ui->m_spinFilter), static_cast<QWidget*>(ui->m_comboScheme),
          static_cast<QWidget*>(ui->m_spinPrefixLength)})
        w->setEnabled(gs1);
    ui->m_staticEncoded->setText(QString::fromStdString(zarn::demo::WriteDataPreview(Prepared())));
}

void DlgWrite::accept() {
    const zarn::demo::WriteData prepared = Prepared();
    if (!prepared.ok) {
        // Refused before anything is sent: the codec's reason, and the
        // dialog stays open as entered.
        ui->m_staticStatus->setText(
            tr("Not written: %1").arg(QString::fromStdString(prepared.error)));
        return;
    }
    const QByteArray data = QByteArray::fromStdString(prepared.hex);
    const QByteArray password = ui->m_editPassword->text().toLatin1();
    const int32_t area = ui->m_radioWriteEPC->isChecked() ? ZR_AREA_EPC : ZR_AREA_USER;
    const bool byEpc = ui->m_radioMatchEPC->isChecked();
    const int32_t matchArea = byEpc ? ZR_MATCH_EPC : ZR_MATCH_TID;
    const QByteArray match = (byEpc ? m_strEPC : m_strTID).toLatin1();
    const QByteArray connect = m_strConnect.toLatin1();
    const int32_t result = ZRWriteEPC(connect.constData(), m_dwAntennaMask, area, data.constData(),
                                      matchArea, match.constData(), password.constData(), 0, 0, 0);
    if (result != ZR_OK) {
        ui->m_staticStatus->setText(FailureText(tr("Write failed"), result));
        return;  // stays open with everything as entered
    }
    m_written = QString::fromLatin1(data);
    m_writtenArea = area;
    QDialog::accept();
}
