// The question the station window asks before it stops units under way, behind a small interface so
// that tests can answer it.
#pragma once

class QWidget;

namespace kv {

class StopQuestion {
public:
    virtual ~StopQuestion() = default;
    // True when the operator agrees to stop the running units (they are recorded as interrupted).
    virtual bool AskStop(QWidget* owner, int running) = 0;
};

// A Yes/No box; No is the default, so a stray Enter keeps the units running.
class QtStopQuestion final : public StopQuestion {
public:
    bool AskStop(QWidget* owner, int running) override;
};

} // namespace kv
