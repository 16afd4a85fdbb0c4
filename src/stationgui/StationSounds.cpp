/*
 * Loads both sounds from the program's resources once, as children of this object; a play call
 * does nothing while sound is switched off.
 */
#include "stationgui/StationSounds.h"

namespace kv {

StationSounds::StationSounds(QObject* parent) : QObject(parent), Completed(this), Failed(this) {
    Completed.setSource(QUrl(QStringLiteral("qrc:/sounds/completed.wav")));
    Failed.setSource(QUrl(QStringLiteral("qrc:/sounds/failed.wav")));
}

void StationSounds::PlayCompleted() {
    if (Enabled)
        Completed.play();
}

void StationSounds::PlayFailed() {
    if (Enabled)
        Failed.play();
}

} // namespace kv
