// DlgWrite, the write dialog: writes the EPC or user bank of the selected
// tag, singled out by its EPC or TID, through one ZRWriteEPC; a failure
// stays on screen in words. For the EPC bank the data may also be a GS1
// URI or element string: the dialog shows the EPC it encodes to (or why it
// cannot) as it is typed, and writes that EPC.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "demo/core/Gs1Text.h"

namespace Ui {
class DlgWrite;
}

class DlgWrite : public QDialog {
    Q_OBJECT
public:
    explicit DlgWrite(QWidget* parent = nullptr);
    ~DlgWrite() override;

    // Set by the main dialog before the dialog runs.
    QString m_strConnect;
    QString m_strEPC;
    QString m_strTID;
    uint32_t m_dwAntennaMask = 1;

    // Fills the boxes from the members: the row's EPC and TID (read-only),
    // the factory access password 00000000, match by EPC, write the EPC.
    // The main dialog calls it after setting the members (and showEvent
    // does if it has not).
    void Initialize();
    void accept() override;  // "Confirm": the write

    // After a write that succeeded: the data written (hex as typed, or the
    // EPC a GS1 input encoded to) and the area (ZR_AREA_EPC or ZR_AREA_USER).
    const QString& WrittenData() const { return m_written; }
    int32_t WrittenArea() const { return m_writtenArea; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LimitData();
    // The GS1 choices as the core takes them.
    zarn::demo::Gs1Choices Choices() const;
    // The data box's text as it would be written, per the core's rule.
    zarn::demo::WriteData Prepared() const;
    // Shows what a GS1 input encodes to, or why not; the GS1 choices are
    // enabled while the text is GS1 input.
    void UpdateEncoded();

    std::unique_ptr<Ui::DlgWrite> ui;
    bool m_initialized = false;
    QString m_written;
    int32_t m_writtenArea = 0;
};
