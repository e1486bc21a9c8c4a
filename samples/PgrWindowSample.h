#pragma once
// What the window samples share: the look of their forms and the way a click handler reports
// an error. Header-only, for the window samples alone.

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <exception>
#include <iostream>

// Sets the look of the forms before the first one is made: the button-face grey of the desktop
// they were designed on, and an 11-pixel sans font of that desktop's widths for every control
// ("Arial" finds a face with its metrics), so each caption fits the box its form gives it. The
// alert box of an error carries the program's name, as the platform's error box does.
inline void InitWindowSample(const char* programName) {
    Fl::background(240, 240, 240);
    Fl::set_font(FL_HELVETICA, " Arial");
    FL_NORMAL_SIZE = 11;
    fl_message_title_default(programName);
}

// Runs the script of a click handler. An exception must not cross FLTK's event loop: an error
// is shown here in an alert box, as the platform's error box would show it, and the window
// stays open and usable. The copy on standard error is for runs without a person at the screen.
template <typename Script>
void RunClickScript(Script&& script) {
    try {
        script();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        fl_alert("%s", e.what());
    }
}
