// One socket of the station: its short name, what its unit is doing, and the unit's result in large
// letters (green "Completed" or red with the reason), kept until the next unit starts on the socket. Every
// text stays readable: a tile is never squeezed below the height its lines need, and a text that does
// not fit is cut visibly and shows whole on hover.
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>

class QProgressBar;

namespace kv {

class FittedLabel;

// What a tile shows, in plain values: the window fills it in from the station's unit status.
struct TileContent {
    // Handshaking: the unit calls the boot loader until the receiver answers (waiting for a receiver).
    // Waiting: a device is there and is no unit yet; WaitingFor says why.
    enum class Phase { Handshaking, Identified, Updating, Completed, Failed, Waiting };
    Phase State = Phase::Handshaking;
    QString WaitingFor;
    QString UnitSerial; // the scanned label given to the unit, empty when none
    QString PartNumber;
    QString Image;
    std::uint32_t Position = 0;
    std::uint32_t Upper = 0;
    QString TimeLeft; // "0:42", empty while it cannot be told yet
    QString Reason;   // the failure in a word or two, shown large
    QString Detail;   // the failure in a sentence or two
    bool Unplugged = false;
};

class StationTile final : public QFrame {
    Q_OBJECT

public:
    explicit StationTile(const QString& name, QWidget* parent = nullptr);

    void SetName(const QString& name);
    QString Name() const;
    void Show(const TileContent& content);
    const TileContent& Content() const { return Shown; }
    // The texts shown, whole, for the tests and the screen reader: the serial number's line, the state (or
    // the failure's reason) and the result.
    QString SerialText() const;
    QString StateText() const;
    QString ResultText() const;
    // The labels themselves: each shows what fits and the whole text on hover.
    FittedLabel* NameView() const { return NameLabel; }
    FittedLabel* StateView() const { return StateLabel; }
    FittedLabel* ResultView() const { return ResultLabel; }

private:
    FittedLabel* NameLabel;
    FittedLabel* SerialLabel;
    FittedLabel* StateLabel;
    QProgressBar* Progress;
    FittedLabel* ResultLabel;
    TileContent Shown;
};

} // namespace kv
