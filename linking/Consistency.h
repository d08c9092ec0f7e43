#pragma once
// Temporal consistency of the classes along one track. The per-frame classes
// are read from the masks, and a region may really change class for a single
// frame: an engulfed fungus touches the outside of its cell and is attached
// there, or a dead cell touches a living one and their region is dead. So only
// what cannot happen to one cell is changed: a cell does not revive. The rule
// runs over the track's classified entries (entries without a class, 0, are
// skipped and left as they are), taken as stretches of dead and of living
// entries (a living stretch may hold several living classes):
//
// - every class is left as it is until a dead stretch holds for `hold`
//   entries: then death counts;
// - after that, a living stretch becomes dead, unless it ends the track or
//   holds for `hold` entries and is longer than the track was seen dead so
//   far: a living cell for longer than it was dead shows that the dead
//   entries were another cell's (a dead cell it touched and shared a region
//   with, or the one whose track it took over when they parted), and death
//   must then count anew; at the end of a track nothing after it can confirm
//   the death, and a living region there is mostly another cell that the track
//   reached across a gap or a merge, so it is left as the masks show it;
// - a dead stretch too short to count is left as it is, like every change
//   between living classes: one frame is no evidence against the class the
//   masks show there.

#include <vector>

namespace linking {

// The consistent classes (cell_class::interaction numbers, 0 for none) of one
// track's entries in time order; a hold below 1 counts as 1.
std::vector<int> consistentStates(const std::vector<int>& states, int hold = 2);

}  // namespace linking
