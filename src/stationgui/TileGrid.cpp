#include "stationgui/TileGrid.h"

#include "stationgui/StationTile.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

namespace kv {

TileGrid::TileGrid(QWidget* parent) : QWidget(parent), Grid(new QGridLayout(this)) {
    Grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The layout must not hold the grid as wide as its columns stand: the grid is the one that reflows.
    Grid->setSizeConstraint(QLayout::SetNoConstraint);
}

QSize TileGrid::minimumSizeHint() const {
    const QMargins margins = Grid->contentsMargins();
    const int column = Tiles.empty() ? 0 : Tiles.front()->width();
    return QSize(column + margins.left() + margins.right(), Grid->minimumSize().height());
}

void TileGrid::Add(StationTile* tile) {
    Tiles.push_back(tile);
    if (ColumnCount == 0) {
        Reflow();
        return;
    }
    // The others stay where they are; the new one takes the next place.
    const int index = static_cast<int>(Tiles.size()) - 1;
    Grid->addWidget(tile, index / ColumnCount, index % ColumnCount);
    updateGeometry();
}

void TileGrid::Remove(StationTile* tile) {
    Grid->removeWidget(tile);
    std::erase(Tiles, tile);
    ColumnCount = 0; // every tile is placed again
    Reflow();
}

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Reflow();
}

void TileGrid::Reflow() {
    if (Tiles.empty())
        return;
    const QMargins margins = Grid->contentsMargins();
    const int room = width() - margins.left() - margins.right() + Grid->horizontalSpacing();
    const int step = Tiles.front()->width() + Grid->horizontalSpacing();
    const int columns = std::max(1, room / step);
    if (columns == ColumnCount)
        return;
    ColumnCount = columns;
    for (StationTile* tile : Tiles)
        Grid->removeWidget(tile);
    for (std::size_t i = 0; i < Tiles.size(); ++i)
        Grid->addWidget(Tiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    updateGeometry(); // the rows' height changed
}

} // namespace kv
