#pragma once
// Temporal consistency of the classes along one track. Per-frame classes
// flicker where a frame is ambiguous; along a track they are made consistent
// by one rule over the track's classified entries (entries without a class,
// 0, are skipped and left as they are), taken as runs of equal classes:
//
// - a run counts once it holds for `hold` entries;
// - an inner run shorter than that takes the class of the last run that
//   counted (or, before any has counted, of the run before it), so an uptake
//   is not undone by one ambiguous frame and a lone frame of another class
//   between two equal runs disappears;
// - the first and the last run are kept as they are, however short: nothing
//   before or after them can confirm or refute them;
// - dead is final: every entry after a counted DEAD_CELLS run becomes dead,
//   unless a later run of a living class counts and is longer than the
//   track was seen dead: a cell does not revive, so such a run shows that the
//   dead entries were another cell's (a dead cell it touched and merged with
//   for a while), and the track goes on by the rule from that run.

#include <vector>

namespace linking {

// The consistent classes (cell_class::interaction numbers, 0 for none) of one
// track's entries in time order.
std::vector<int> consistentStates(const std::vector<int>& states, int hold = 2);

}  // namespace linking
