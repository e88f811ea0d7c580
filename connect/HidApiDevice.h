// The HID seam on hidapi (hidraw backend): real USB readers.
#pragma once

#include <memory>

#include "connect/HidDevice.h"

namespace zarn {

std::shared_ptr<HidBackend> MakeHidApiBackend();

}  // namespace zarn
