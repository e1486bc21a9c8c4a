#include "AppendSheetsUnit.h"

#include <pagora/PgrDoc.h>

#include "PgrWindowSample.h"

using namespace pagora;

TForm1::TForm1()
    : Fl_Double_Window(623, 395, 322, 201, "Add PDF pages demo"),
      Label1(37, 20, 31, 13, "In file :"),
      Label2(30, 59, 39, 13, "Out file :"),
      InFileEdit(72, 16, 233, 21),
      OutFileEdit(72, 56, 233, 21),
      Button1(24, 128, 281, 25, "Add 5 new pages") {
    end();
    Label1.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    Label2.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    // The input is read from the current directory, as the console samples read theirs.
    InFileEdit.value("Pages.pdf");
    OutFileEdit.value("AppendSheets.pdf");
    Button1.callback([](Fl_Widget* sender, void* form) { static_cast<TForm1*>(form)->Button1Click(sender); }, this);
}

void TForm1::Button1Click(Fl_Widget*) {
    RunClickScript([&] {
        // File names reach the library as UTF-8, the form in which FLTK hands them over.
        TPagora pdf;
        pdf.SetAutoLaunch(true);
        pdf.SetFileName(OutFileEdit.value());
        pdf.LoadFromFile(InFileEdit.value());
        pdf.SetPageLayout(plOneColumn);
        pdf.BeginDoc(false);
        for (int i = 0; i < 5; ++i) pdf.AddPage();
        pdf.EndDoc();
    });
}
