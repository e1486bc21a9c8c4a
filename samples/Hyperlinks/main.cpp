// Hyperlinks: one window whose button writes a page of four lines that are links to web
// addresses.
#include "Main.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>

int main() {
    // The look of the form: the button-face grey of the desktop it was designed on, and an
    // 11-pixel sans font of that desktop's widths for every control ("Arial" finds a face with
    // its metrics), so each caption fits the box the form gives it.
    Fl::background(240, 240, 240);
    Fl::set_font(FL_HELVETICA, " Arial");
    FL_NORMAL_SIZE = 11;
    fl_message_title_default("Hyperlinks");
    TForm1 form1;
    form1.show();
    return Fl::run();
}
