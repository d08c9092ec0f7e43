#pragma once
// The scene families: the cells and fungi of one scene, drawn at random from
// its family's ranges (uniform over them; "cell diameter" is the sum of a
// cell's two semi-axes):
//
//   free_fungus     1 to 3 fungi, single or budding; a third of them elongated
//   fungal_cluster  3 to 6 fungi lying against each other
//   attached        1 to 4 fungi around one phagocyte at random angles, each
//                   from just touching to half inside the outline (depth 0 to
//                   0.5 of its extent along the cell's radius)
//   attached_gap    1 or 2 fungi one background pixel away from the cell
//   engulfed        1 to 3 fungi inside one phagocyte, half of them near the
//                   membrane (2 pixels inside the outline)
//   mixed           1 to 3 attached and 1 or 2 engulfed fungi on one phagocyte
//   elongated       one fungus 2.5 to 5 times longer than wide, attached,
//                   partly inside (depth 0.3 to 0.5) or fully inside
//   touching_pair   two phagocytes touching along their minor axes with 1 or 2
//                   fungi seated in the cleft between them (against both cells,
//                   pressed into them by 0 to 0.4 of their extent), on their
//                   outer sides or inside one
//   dead            a dead phagocyte (dead stain over 64 % of it) with 1 or 2
//                   fungi inside or attached
//   uptake, dying   attached then engulfed, engulfed then dead, from a random
//                   frame on
//   no_fungus, border  a phagocyte without fungi; one across the image border
//
// Fungi measure a tenth to half of their host's diameter (at least 1.6 pixels
// in radius). Phagocytes measure 0.22 to 0.34 of the slot side along their
// major axis, 0.55 to 1 times that along the minor one, with an outline
// rippled by harmonics 2 to 5 (up to 6 % each).
//
// Every scene draws mask defects as thresholding makes them (drawn anew every
// frame, see Drawing.h): ragged cell edges (5 % to 30 % of the edge pixels
// flipped, half of the scenes), up to 3 pinholes in a cell, up to 2 one-pixel
// bridges sticking out of it, up to 3 specks of cell mask in the empty part of
// the slot, and a speck of dead stain (its radius at most a fifth of the cell's
// minor semi-axis) on a quarter of the living cells.

#include <vector>

#include "samplegen/Random.h"
#include "samplegen/SceneModel.h"

namespace samplegen {

// A wave around `base` of the given amplitude, with a random slow frequency and phase.
Wave slowWave(Random& random, double base, double amplitude);

// The slow turning of a whole scene.
Wave sceneTurn(Random& random);

// Adds the cells and fungi of the scene's kind, sized for a slot of `side`
// pixels; changing families change within the first `frames` frames.
void addFamily(Scene& scene, Random& random, double side, int frames);

// A scene's mask defects; dead-stain debris only on a living cell.
Defects makeDefects(Random& random, bool hasCells, bool dead);

// The next kind from the deck, refilled from `fullDeck` and shuffled when empty.
Kind drawKind(Random& random, std::vector<Kind>& deck, const std::vector<Kind>& fullDeck);

}  // namespace samplegen
