// DlgCustom, the custom read dialog: which banks a custom read adds to the
// EPC, from which word and how many words, and an optional match filter
// (area, start bit, hex data). No library call here.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class DlgCustom;
}

struct CustomReadParams {
    int bReadTID = 0;
    int bReadUser = 0;
    int bReadPWD = 0;
    int bMatchRead = 0;
    int nReadMode = 0;  // 0 "Auto": the reader sizes the TID; 1 "Fixed"
    int nTidLength = 0;
    int nUserStart = 0;
    int nUserLength = 0;
    int nPwdStart = 0;
    int nPwdLength = 0;
    int nMatchType = 0;  // ZR_MATCH_EPC, ZR_MATCH_TID or ZR_MATCH_USER
    int nMatchStart = 0;
    QString strMatchContent;
};

// A decimal value as the C library's atoi reads it: leading blanks and a
// sign allowed, reading stops at the first other character, no digits = 0.
int ParseDecimal(const QString& text);

class DlgCustom : public QDialog {
    Q_OBJECT
public:
    explicit DlgCustom(QWidget* parent = nullptr);
    ~DlgCustom() override;

    CustomReadParams* m_pParams = nullptr;  // set by the main dialog

    void accept() override;  // "Confirm"

private:
    void UpdateTidLength();

    std::unique_ptr<Ui::DlgCustom> ui;
};
