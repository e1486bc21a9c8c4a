#pragma once
// Metafiles on the page: the records of a metafile drawn onto a page through the converter's walk,
// with the page as its drawing target.

namespace pagora {

class TPgrPage;
class TMetafile;

// Draws every record of the metafile onto the page as it stands, in the page's API units at the
// document's Resolution per reference-device inch. pictureScale is the scale of the picture
// against its own size (see PlayRecords). The records' text is drawn in plain text state (no
// spacing, scaling or rise, filled), whatever the page's own text calls set; the page's own
// comes back afterwards, and TopTextPosition is left set.
void PlayOnPage(TPgrPage& page, const TMetafile& metafile, float pictureScale = 1);

// The metafile redrawn through a metafile canvas at its own size, or reduced to fit the
// reference screen, then played onto the page: what ShowMetafile and the page's canvas draw.
void ConvertMetafile(TPgrPage& page, const TMetafile& metafile);

}  // namespace pagora
