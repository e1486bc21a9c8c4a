#pragma once
// Playing a metafile onto a drawing target: the one entry to the converter's walk of the records
// for those who draw pictures (the page, the picture painters, the bitmap canvas). Whatever the
// target, the records are read the same way; only the target's own calls differ.

#include "metafiles/PgrDrawTarget.h"

namespace pagora {

class TMetafile;

// Walks every record of the metafile onto the target, at unitsX, unitsY target units per
// logical pixel. pictureScale is the scale at which the picture is drawn against its own size:
// lengths the metafile gives in its device's pixels (a cosmetic pen's dashes) grow and shrink
// with it; one that is not finite and positive counts as 1. A clip the records leave open is
// closed, so the target's saves and restores stay balanced.
void PlayRecords(IPgrDrawTarget& target, const TMetafile& metafile, float unitsX, float unitsY,
                 float pictureScale = 1);

// Plays the metafile into the bitmap, stretched into box (pixels of the bitmap), through the
// converter's walk on the cairo target. False when the metafile has no sound header.
bool PlayEnhMetaFile(TBitmap& bitmap, const TMetafile& metafile, const TRect& box);
// The same walk onto any target, box in target units.
bool PlayEnhMetaFile(IPgrDrawTarget& target, const TMetafile& metafile, const TRect& box);

}  // namespace pagora
