#include "demo/dlgcustom.h"

#include "ZarnReaderAPI.h"
#include "demo/core/ReaderRules.h"
#include "ui_dlgcustom.h"

int ParseDecimal(const QString& text) {
    return zarn::demo::ParseDecimal(text.toStdString());
}

DlgCustom::DlgCustom(QWidget* parent) : QDialog(parent), ui(new Ui::DlgCustom) {
    ui->setupUi(this);
    connect(ui->m_btnConfirm, &QPushButton::clicked, this, &DlgCustom::accept);
    connect(ui->m_btnCancel, &QPushButton::clicked, this, &DlgCustom::reject);

    // The defaults, every time the dialog opens: TID, 6 user words and the
    // 4 reserved words (kill and access password), no match.
    ui->m_comboReadMode->addItems({tr("Auto"), tr("Fixed")});
    ui->m_comboReadMode->setCurrentText(QStringLiteral("Auto"));
    ui->m_editTidLength->setText(QStringLiteral("6"));
    ui->m_editUserStart->setText(QStringLiteral("0"));
    ui->m_editUserLength->setText(QStringLiteral("6"));
    ui->m_editPwdStart->setText(QStringLiteral("0"));
    ui->m_editPwdLength->setText(QStringLiteral("4"));
    ui->m_comboMatchType->addItems({tr("EPC"), tr("TID"), tr("User")});
    ui->m_comboMatchType->setCurrentText(QStringLiteral("EPC"));
    ui->m_editMatchStart->setText(QStringLiteral("0"));
    ui->m_editMatchContent->clear();
    ui->m_checkReadTID->setChecked(true);
    ui->m_checkReadUser->setChecked(true);
    ui->m_checkReadPWD->setChecked(true);
    ui->m_checkMatchRead->setChecked(false);

    // "Auto" leaves the TID length to the reader, so the typed length only
    // matters in "Fixed".
    connect(ui->m_comboReadMode, &QComboBox::currentTextChanged, this, &DlgCustom::UpdateTidLength);
    UpdateTidLength();
}

DlgCustom::~DlgCustom() = default;

void DlgCustom::UpdateTidLength() {
    ui->m_editTidLength->setEnabled(ui->m_comboReadMode->currentText() != QLatin1String("Auto"));
}

void DlgCustom::accept() {
    if (m_pParams == nullptr) return;  // nothing to fill: stay open
    CustomReadParams& p = *m_pParams;
    p.bReadTID = ui->m_checkReadTID->isChecked() ? 1 : 0;
    p.bReadUser = ui->m_checkReadUser->isChecked() ? 1 : 0;
    p.bReadPWD = ui->m_checkReadPWD->isChecked() ? 1 : 0;
    p.bMatchRead = ui->m_checkMatchRead->isChecked() ? 1 : 0;
    p.nReadMode = ui->m_comboReadMode->currentText() == QLatin1String("Auto") ? 0 : 1;
    p.nTidLength = ParseDecimal(ui->m_editTidLength->text());
    p.nUserStart = ParseDecimal(ui->m_editUserStart->text());
    p.nUserLength = ParseDecimal(ui->m_editUserLength->text());
    p.nPwdStart = ParseDecimal(ui->m_editPwdStart->text());
    p.nPwdLength = ParseDecimal(ui->m_editPwdLength->text());
    const QString type = ui->m_comboMatchType->currentText();
    p.nMatchType = type == QLatin1String("EPC")   ? ZR_MATCH_EPC
                   : type == QLatin1String("TID") ? ZR_MATCH_TID
                                                  : ZR_MATCH_USER;
    p.nMatchStart = ParseDecimal(ui->m_editMatchStart->text());
    p.strMatchContent = ui->m_editMatchContent->text();
    QDialog::accept();
}
