/*
 * Fills the form's address boxes once, then on each click turns their current text into links on a
 * PDF page. The boxes are the only state kept between clicks, so an edited product address shows
 * up in the next file. The document lives inside the handler's script, and a standard exception
 * thrown there ends in RunClickScript's alert.
 */
#include "Main.h"

#include <pagora/PgrDoc.h>
#include <pagora/PgrCodePage.h>

#include "PgrWindowSample.h"

using namespace pagora;

TForm1::TForm1()
    : Fl_Double_Window(374, 263, 456, 243, "Hello Web!"),
      Label1(59, 45, 39, 13, "Website"),
      Label2(34, 81, 65, 13, "Product Page"),
      Label3(42, 110, 54, 13, "Order Page"),
      Label4(47, 142, 51, 13, "Contact us"),
      HelloWorldButton(168, 185, 100, 25, "Make PDF"),
      edtWeb(104, 42, 288, 21),
      edtOrder(104, 106, 288, 21),
      edtProduct(104, 74, 288, 21),
      edtContact(104, 139, 288, 21) {
    // The window's constructor opened it as the current FLTK group, which made the member widgets
    // its children; this closes it, so widgets created later don't join the form.
    end();
    for (Fl_Box* label : {&Label1, &Label2, &Label3, &Label4}) label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    edtWeb.value("https://www.example.com/");
    edtOrder.value("https://www.example.com/purchase/pagora-component");
    edtProduct.value("https://www.example.com/pdf-software/pagora-component");
    edtContact.value("https://www.example.com/contact");
    // Only the product address can be changed; the others are shown on the form's grey.
    for (Fl_Input* edit : {&edtWeb, &edtOrder, &edtContact}) {
        edit->readonly(1);
        edit->color(FL_BACKGROUND_COLOR);
    }
    // FLTK takes a plain function pointer, so the lambda captures nothing and gets the form
    // through the user-data argument.
    HelloWorldButton.callback(
        [](Fl_Widget* sender, void* form) { static_cast<TForm1*>(form)->HelloWorldButtonClick(sender); }, this);
}

void TForm1::HelloWorldButtonClick(Fl_Widget*) {
    RunClickScript([&] {
        // The edit boxes hold UTF-8; the library takes 8-bit text in the system's code page.
        const auto text = [](const Fl_Input& edit) { return Utf8ToCodePage(SystemCodePage(), edit.value()); };
        TPagora pdf;
        pdf.SetAutoLaunch(true);
        pdf.SetFileName("Hyperlinks.pdf");
        pdf.BeginDoc(false);
        TPgrPage& page = *pdf.CurrentPage();
        page.SetFont("Times New Roman", {}, 13, 0, false);
        page.PutText(30, 30, 0, "Clickable links:");
        // The address is passed twice: within the visible text and as the link's target.
        page.PrintHyperlink(30, 60, "Company site: " + text(edtWeb), text(edtWeb));
        page.PrintHyperlink(30, 80, "Product page: " + text(edtProduct), text(edtProduct));
        page.SetRGBHyperlinkColor(clRed);
        page.PrintHyperlink(30, 100, "Purchase link: " + text(edtOrder), text(edtOrder));
        page.SetRGBHyperlinkColor(clBlue);
        page.PrintHyperlink(30, 120, "Contact form: " + text(edtContact), text(edtContact));
        pdf.EndDoc();
    });
}
