#pragma once
// The form of AppendSheets: the button loads the PDF file named in the first box, appends five
// empty pages and writes the result under the name in the second box.

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>

class TForm1 : public Fl_Double_Window {
public:
    TForm1();

    // Writes the output file. An error is shown in an alert box and the form stays usable.
    void Button1Click(Fl_Widget* sender);

private:
    Fl_Box Label1;
    Fl_Box Label2;
    // The controls that take the focus, in tab order.
    Fl_Input InFileEdit;
    Fl_Input OutFileEdit;
    Fl_Button Button1;
};
