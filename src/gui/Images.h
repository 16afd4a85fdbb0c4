// The program's pictures, built into it from res/images.
#pragma once

#include <QIcon>

namespace kv {

// The program icon in every size it comes in.
QIcon ProgramIcon();

} // namespace kv
