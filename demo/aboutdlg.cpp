#include "aboutdlg.h"

#include "ui_aboutdlg.h"

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDlg) {
    ui->setupUi(this);
    ui->m_labelIcon->setPixmap(windowIcon().pixmap(32, 32));
    connect(ui->m_btnConfirm, &QPushButton::clicked, this, &AboutDlg::accept);
}

AboutDlg::~AboutDlg() = default;
