// Why a serial device could not be opened, as a closed set of reasons; the system's text travels beside it.
#pragma once

#include <cerrno>

namespace kv {

enum class ComOpenError { None, Absent, Busy, Permission, NotSerial, Other };

// The reason an open or stat of a device node failed with `error` (an errno).
inline ComOpenError ClassifyOpenFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return ComOpenError::Absent;
    case EBUSY:
        return ComOpenError::Busy;
    case EACCES:
    case EPERM:
        return ComOpenError::Permission;
    default:
        return ComOpenError::Other;
    }
}

} // namespace kv
