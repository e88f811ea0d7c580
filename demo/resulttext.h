// The core's words for results and links (demo/core/ResultText.h) as Qt
// strings for the dialogs.
#pragma once

#include <QString>
#include <cstdint>

#include "demo/core/ResultText.h"

using zarn::demo::SetSimulatorStatusNames;

inline QString ResultText(int32_t result) {
    return QString::fromStdString(zarn::demo::ResultText(result));
}

inline QString FailureText(const QString& what, int32_t result) {
    return QString::fromStdString(zarn::demo::FailureText(what.toStdString(), result));
}

inline QString LinkReasonText(int32_t reason) {
    return QString::fromStdString(zarn::demo::LinkReasonText(reason));
}
