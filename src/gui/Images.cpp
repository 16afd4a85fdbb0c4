/*
 * Collects the built-in icon images in five square sizes into one icon.
 */
#include "gui/Images.h"

namespace kv {

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/images/kvuploader-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace kv
