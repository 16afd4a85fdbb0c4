// The two short sounds of the station: a rising chime when a unit completes, a low double buzz when one
// fails. Without an audio device they are silent; that is no error.
#pragma once

#include <QObject>
#include <QSoundEffect>

namespace kv {

class StationSounds final : public QObject {
    Q_OBJECT

public:
    explicit StationSounds(QObject* parent = nullptr);

    void SetEnabled(bool enabled) { Enabled = enabled; }
    bool IsEnabled() const { return Enabled; }
    void PlayCompleted();
    void PlayFailed();

private:
    QSoundEffect Completed;
    QSoundEffect Failed;
    bool Enabled = true;
};

} // namespace kv
