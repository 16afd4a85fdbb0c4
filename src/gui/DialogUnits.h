// The dialog templates' sizes are in dialog units; on screen a unit is taken as two pixels both ways.
#pragma once

#include <QRect>
#include <QSize>

namespace kv {

inline constexpr int PixelsPerDialogUnit = 2;

inline QRect FromDialogUnits(const QRect& r) {
    return {r.x() * PixelsPerDialogUnit, r.y() * PixelsPerDialogUnit, r.width() * PixelsPerDialogUnit,
            r.height() * PixelsPerDialogUnit};
}

inline QSize FromDialogUnits(const QSize& s) {
    return {s.width() * PixelsPerDialogUnit, s.height() * PixelsPerDialogUnit};
}

} // namespace kv
