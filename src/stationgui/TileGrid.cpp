/*
 * Lays out the station's tiles in a grid sorted by socket label, with as many columns as the width
 * holds. Add and Remove keep the sorted list and then call Place, which sets each tile's geometry
 * and grows the grid when it needs more height; resizeEvent places the tiles again. Every size the
 * grid reports is worked out from the first tile's size.
 */
#include "stationgui/TileGrid.h"

#include "station/SocketLabel.h"
#include "stationgui/StationTile.h"

#include <QResizeEvent>
#include <algorithm>

namespace kv {

TileGrid::TileGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize TileGrid::TileSize() const {
    // Every tile is alike: of fixed width, as high as its lines need.
    if (Tiles.empty())
        return QSize();
    const StationTile& tile = *Tiles.front();
    return QSize(tile.width(), std::max(tile.sizeHint().height(), tile.minimumSizeHint().height()));
}

int TileGrid::ColumnsFor(int width) const {
    // Each column takes a tile width plus one spacing, but the last column needs no spacing after
    // it, so one spacing is added back. For example, width 400 and tile width 120 give (400 - 18 +
    // 6) / 126 = 3 columns, and never fewer than one.
    return std::max(1, (width - 2 * Margin + Spacing) / (TileSize().width() + Spacing));
}

int TileGrid::heightForWidth(int width) const {
    if (Tiles.empty())
        return 0;
    const int columns = ColumnsFor(width);
    // Rounds up, so 7 tiles in 3 columns make 3 rows.
    const int rows = (static_cast<int>(Tiles.size()) + columns - 1) / columns;
    return 2 * Margin + rows * TileSize().height() + (rows - 1) * Spacing;
}

QSize TileGrid::sizeHint() const {
    const int width = 2 * Margin + TileSize().width();
    return QSize(width, heightForWidth(width));
}

QSize TileGrid::minimumSizeHint() const {
    return QSize(2 * Margin, 2 * Margin) + TileSize();
}

void TileGrid::Add(StationTile* tile) {
    tile->setParent(this);
    tile->show();
    const std::string name = tile->Name().toStdString();
    // upper_bound puts a new tile after every tile with an equal name, so tiles with equal names
    // keep the order in which they arrived.
    Tiles.insert(std::upper_bound(Tiles.begin(), Tiles.end(), name,
                                  [](const std::string& named, const StationTile* other) {
                                      return SocketLabelBefore(named, other->Name().toStdString());
                                  }),
                 tile);
    Place();
    updateGeometry();
}

void TileGrid::Remove(StationTile* tile) {
    std::erase(Tiles, tile);
    tile->hide();
    Place();
    updateGeometry();
}

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Place();
}

void TileGrid::Place() {
    const QSize tile = TileSize();
    ColumnCount = ColumnsFor(width());
    for (std::size_t i = 0; i < Tiles.size(); ++i) {
        const int row = static_cast<int>(i) / ColumnCount, column = static_cast<int>(i) % ColumnCount;
        Tiles[i]->setGeometry(Margin + column * (tile.width() + Spacing),
                              Margin + row * (tile.height() + Spacing), tile.width(), tile.height());
    }
    // A new row, or fewer columns: the scroll area around the grid hears of a resize, not of a new height
    // for its width, so the grid grows itself.
    if (parentWidget() && height() < heightForWidth(width()))
        resize(width(), heightForWidth(width()));
}

} // namespace kv
