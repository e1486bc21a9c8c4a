#pragma once
// Metafiles on the page: the records of a metafile drawn onto a page through the converter's walk,
// with the page as its drawing target.

namespace pagora {

class TPgrPage;
class TMetafile;

// Draws every record of the metafile onto the page as it stands, a reference-device pixel at 72 /
// LOGPIXELS points from the page's top-left corner, whatever the page's size and the page's and
// document's Resolution. pictureScale is the scale of the picture against its own size (see
// PlayRecords). The records' text is drawn in plain text state (no spacing, scaling or rise,
// filled), whatever the page's own text calls set; the page's own comes back afterwards, and
// TopTextPosition is left set.
void PlayOnPage(TPgrPage& page, const TMetafile& metafile, float pictureScale = 1);

// The metafile redrawn through a metafile canvas at its own size, or, with fitScreen, reduced to
// fit the reference screen when larger, then played onto the page. ShowMetafile fits pictures to
// the screen; the page's canvas is the page itself and is drawn at its own size.
void ConvertMetafile(TPgrPage& page, const TMetafile& metafile, bool fitScreen);

}  // namespace pagora
