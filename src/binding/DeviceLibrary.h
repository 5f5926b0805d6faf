// The device library's C interface as this code relies on it: opaque records,
// the notification callback, and one function-pointer type per entry point.
// The simulated device library implements exactly these signatures.
#pragma once

#include <cstdint>

extern "C" {

struct am_device;
struct am_device_notification;
struct afc_connection;
struct afc_directory;
struct afc_dictionary;

// Only the device pointer is read; the message field is carried for layout.
struct am_device_notification_callback_info {
    am_device* dev;
    std::uint32_t msg;
};

using NotificationHandler = void (*)(am_device_notification_callback_info*);

// CoreFoundation string reference; never released.
using CFStringRef = const void*;
using CFStringMakeConstantStringFn = CFStringRef (*)(const char*);

using afc_file_ref = std::uint64_t;
}

namespace Velkaro {

// Typedefs named after the entry points, expanded from the one list.
#define VELKARO_ENTRY(result, name, params) using name##Fn = result(*) params;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY

}  // namespace Velkaro
