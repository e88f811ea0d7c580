// What the dialogs need from their surroundings besides the library:
// message boxes, running a modal dialog, choosing a file and the tick count.
// The program uses DemoHost as it is; tests install a subclass so that no
// message box or modal loop blocks them and the clock can be set.
#pragma once

#include <QString>
#include <cstdint>

class QDialog;
class QWidget;

class DemoHost {
public:
    virtual ~DemoHost() = default;

    // A message box with an OK button (the reader-information buttons,
    // the self-tests).
    virtual void ShowMessage(QWidget* parent, const QString& text);
    // Runs `dialog` modally and returns its result (QDialog::Accepted ...).
    virtual int RunModal(QDialog& dialog);
    // Asks for a file to save to; empty when the user cancels.
    virtual QString SaveFileName(QWidget* parent, const QString& suggested);
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    virtual uint32_t TickCount();

    // The host used when none was set.
    static DemoHost& Default();
};
