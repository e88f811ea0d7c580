// DlgConf, the configuration dialog: antenna powers (dBm) and the reader clock.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class QCheckBox;
class QLineEdit;

namespace Ui {
class DlgConf;
}

class DlgConf : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAntennas = 24;

    explicit DlgConf(QWidget* parent = nullptr);
    ~DlgConf() override;

    QString m_strConnect;  // set by the main dialog

    void OnGetPower();
    void OnSetPower();
    void OnGetTime();
    void OnSetTime();

private:
    std::unique_ptr<Ui::DlgConf> ui;
    QCheckBox* m_checkPower[kAntennas] = {};
    QLineEdit* m_editPower[kAntennas] = {};
};
