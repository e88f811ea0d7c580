// DlgConf, the configuration dialog: antenna powers (dBm) and the reader clock.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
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

    // Shows the reader's powers and clock (the main dialog calls it after
    // setting m_strConnect, before the dialog shows): no empty fields
    // until Get.
    void Load();

    void OnGetPower();
    void OnSetPower();
    void OnGetTime();
    void OnSetTime();

    // The one status area: every outcome, errors in full, wrapped.
    QString StatusText() const;

signals:
    // A Get found the antennas the reader has (bit n-1: antenna n).
    void AntennasFound(uint32_t mask);

private:
    void ShowStatus(const QString& what, const QString& text);

    std::unique_ptr<Ui::DlgConf> ui;
    QCheckBox* m_checkPower[kAntennas] = {};
    QLineEdit* m_editPower[kAntennas] = {};
};
