#pragma once
// The form of WindowPref: two check boxes choose which parts of a reader's window the document
// asks to hide, and the button writes Output.pdf with that choice.

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>

class TForm1 : public Fl_Double_Window {
public:
    TForm1();

    // Writes Output.pdf. An error is shown in an alert box and the form stays usable.
    void Button1Click(Fl_Widget* sender);

private:
    // Declared in tab order: FLTK moves the focus through a window's children in the order
    // they were added.
    Fl_Check_Button HideToolbar;
    Fl_Check_Button HideMenubar;
    Fl_Button Button1;
};
