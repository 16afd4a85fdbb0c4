// The station's tiles in a grid that reflows with the window: as many columns as fit its width, in the
// order the sockets first appeared.
#pragma once

#include <QWidget>
#include <vector>

class QGridLayout;

namespace kv {

class StationTile;

class TileGrid final : public QWidget {
    Q_OBJECT

public:
    explicit TileGrid(QWidget* parent = nullptr);

    void Add(StationTile* tile);
    // Takes the tile out of the grid (the caller deletes it); those after it close up.
    void Remove(StationTile* tile);
    int Columns() const { return ColumnCount; }
    // One column wide, as high as the rows stand: a scroll area gives it any width from there.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places every tile again when the number of columns that fit has changed.
    void Reflow();

    QGridLayout* Grid;
    std::vector<StationTile*> Tiles;
    int ColumnCount = 0;
};

} // namespace kv
