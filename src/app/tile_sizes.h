#pragma once
// The Production Area's tile sizes, one set for every view: text in pixels
// (the state is read from two metres away) and the grid the tiles flow in.

namespace vesk::app::tile_sizes {

constexpr int kStatePx = 30;
constexpr int kSerialPx = 20;
constexpr int kPortPx = 15;
constexpr int kDetailPx = 12;
constexpr int kCounterPx = 18;
constexpr int kMostColumns = 4;
constexpr int kTileMinWidth = 240;
constexpr int kTileSpacing = 8;

}  // namespace vesk::app::tile_sizes
