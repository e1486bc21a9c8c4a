// Hyperlinks: one window whose button writes a page of four lines that are links to web
// addresses.
#include "Main.h"

#include "PgrWindowSample.h"

int main() {
    InitWindowSample("Hyperlinks");
    TForm1 form1;
    form1.show();
    return Fl::run();
}
