// The station's tiles in a grid that reflows with the window: as many columns as fit its width, in the
// order of the tiles' names (SocketLabelBefore: socket "1.2" before "1.10"). Its height follows from its
// width, so that a scroll area around it scrolls rather than squeezing the tiles below the height their texts
// need.
#pragma once

#include <QWidget>
#include <vector>

namespace kv {

class StationTile;

class TileGrid final : public QWidget {
    Q_OBJECT

public:
    explicit TileGrid(QWidget* parent = nullptr);

    // Around the tiles and between them.
    static constexpr int Margin = 9;
    static constexpr int Spacing = 6;

    // Puts the tile in its place by its name.
    void Add(StationTile* tile);
    // Takes the tile out of the grid (the caller deletes it); those after it close up.
    void Remove(StationTile* tile);
    int Columns() const { return ColumnCount; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // One column wide and one row high: a scroll area gives it any size from there.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int ColumnsFor(int width) const;
    QSize TileSize() const;
    // Places every tile for the width, and grows to the height they need.
    void Place();

    std::vector<StationTile*> Tiles;
    int ColumnCount = 0;
};

} // namespace kv
