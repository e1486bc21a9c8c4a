/*
 * Builds the form with both boxes ticked and, at each button press, reads them afresh to write a
 * new document carrying the ticked preferences.
 */
#include "Main.h"

#include <pagora/PgrDoc.h>

#include "PgrWindowSample.h"

using namespace pagora;

TForm1::TForm1()
    : Fl_Double_Window(384, 204, 336, 214, "Viewer preferences"),
      HideToolbar(100, 67, 160, 22, "Hide Toolbar"),
      HideMenubar(100, 93, 160, 23, "Hide Menubar"),
      Button1(72, 152, 185, 25, "Create PDF") {
    // The base constructor leaves this window as FLTK's current group, which is how the members
    // became its children; without end(), widgets created later would join it too.
    end();
    HideToolbar.value(1);
    HideMenubar.value(1);
    Button1.callback([](Fl_Widget* sender, void* form) { static_cast<TForm1*>(form)->Button1Click(sender); }, this);
}

void TForm1::Button1Click(Fl_Widget*) {
    RunClickScript([&] {
        TPagora pdf;
        pdf.SetAutoLaunch(true);
        pdf.SetFileName("Output.pdf");
        pdf.BeginDoc(false);
        TPgrWindowPreferences preferences;
        if (HideToolbar.value()) preferences.Include(vpHideToolbar);
        if (HideMenubar.value()) preferences.Include(vpHideMenubar);
        pdf.SetWindowPreferences(preferences);
        pdf.CurrentPage()->PutText(15, 30, 0,
                                   "Set \"Viewer Preferences\", for Adobe Reader compatible PDF readers only.");
        pdf.EndDoc();
    });
}
