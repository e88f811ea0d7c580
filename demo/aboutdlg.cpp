#include "demo/aboutdlg.h"

#include "ZarnReaderAPI.h"
#include "ui_aboutdlg.h"

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDlg) {
    ui->setupUi(this);
    ui->m_labelIcon->setPixmap(windowIcon().pixmap(32, 32));
    ui->m_labelText->setText(
        tr("ZarnReaderDemo, version %1").arg(QStringLiteral(ZR_API_VERSION_STRING)));
    connect(ui->m_btnConfirm, &QPushButton::clicked, this, &AboutDlg::accept);
}

AboutDlg::~AboutDlg() = default;
