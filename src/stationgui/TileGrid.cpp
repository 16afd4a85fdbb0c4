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
    Reflow(true);
}

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Reflow(false);
}

void TileGrid::Reflow(bool always) {
    if (Tiles.empty())
        return;
    const QMargins margins = Grid->contentsMargins();
    const int room = width() - margins.left() - margins.right() + Grid->horizontalSpacing();
    const int step = Tiles.front()->width() + Grid->horizontalSpacing();
    const int columns = std::max(1, room / step);
    if (columns == ColumnCount && !always)
        return;
    ColumnCount = columns;
    for (StationTile* tile : Tiles)
        Grid->removeWidget(tile);
    for (std::size_t i = 0; i < Tiles.size(); ++i)
        Grid->addWidget(Tiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    updateGeometry(); // the rows' height changed
}

} // namespace kv
