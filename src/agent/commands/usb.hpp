#pragma once

#include "agent/command_requests.hpp"
#include "common/error.hpp"

// Lists the disks `usb write` may erase: each with its id, label, size, serial and bus, and the
// disks it will not touch with the reason; as JSON with `json`.
Result<void> list_usb_disks(bool json);

// Writes a USB disk that starts WinPE with the edition pulled for the SKU, and reads it back.
Result<void> write_usb_disk(const UsbWriteRequest& request);
