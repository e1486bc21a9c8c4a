#pragma once
// The form of Hyperlinks: four web addresses, of which the product page can be edited, and a
// button that writes Hyperlinks.pdf with a clickable line for each.

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>

class TForm1 : public Fl_Double_Window {
public:
    TForm1();

    // Writes Hyperlinks.pdf. An error is shown in an alert box and the form stays usable.
    void HelloWorldButtonClick(Fl_Widget* sender);

private:
    Fl_Box Label1;
    Fl_Box Label2;
    Fl_Box Label3;
    Fl_Box Label4;
    // The controls that take the focus, in tab order.
    Fl_Button HelloWorldButton;
    Fl_Input edtWeb;
    Fl_Input edtOrder;
    Fl_Input edtProduct;
    Fl_Input edtContact;
};
