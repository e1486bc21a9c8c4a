// AppendSheets: one window whose button loads a PDF file, appends five empty pages and
// writes the result.
#include "AppendSheetsUnit.h"

#include "PgrWindowSample.h"

int main() {
    InitWindowSample("AppendSheets");
    TForm1 form1;
    form1.show();
    return Fl::run();
}
