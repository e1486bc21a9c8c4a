// WindowPref: one window whose button writes a document that asks readers to hide their
// toolbar and menu bar.
#include "Main.h"

#include "PgrWindowSample.h"

int main() {
    InitWindowSample("WindowPref");
    TForm1 form1;
    form1.show();
    return Fl::run();
}
