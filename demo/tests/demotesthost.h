// A DemoHost for the tests: message boxes are recorded instead of shown,
// modal dialogs are handed to the test (which fills and ends them without a
// modal loop), the save dialog answers a preset path and the clock can be
// set by hand.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "demo/demohost.h"

class TestHost : public DemoHost {
public:
    QStringList messages;
    std::function<int(QDialog&)> modal;  // unset: the dialog is cancelled
    QStringList modalTitles;
    QList<int> modalResults;
    QString savePath;
    bool manualClock = false;
    uint32_t tick = 0;

    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    int RunModal(QDialog& dialog) override {
        modalTitles << dialog.windowTitle();
        const int result = modal ? modal(dialog) : QDialog::Rejected;
        modalResults << result;
        return result;
    }
    QString SaveFileName(QWidget*, const QString&) override { return savePath; }
    uint32_t TickCount() override { return manualClock ? tick : DemoHost::TickCount(); }
};
