#include "demo/demohost.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <chrono>

void DemoHost::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("ZarnReaderDemo"), text, QMessageBox::Ok);
}

int DemoHost::RunModal(QDialog& dialog) {
    return dialog.exec();
}

QString DemoHost::SaveFileName(QWidget* parent, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, QObject::tr("Export CSV"), suggested,
                                        QObject::tr("CSV files (*.csv);;All files (*)"));
}

uint32_t DemoHost::TickCount() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

DemoHost& DemoHost::Default() {
    static DemoHost host;
    return host;
}
