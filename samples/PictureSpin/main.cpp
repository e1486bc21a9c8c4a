// PictureSpin: one JPEG picture, stored once, placed twelve times turned in steps of 30 degrees
// and twice more at two sizes. Reads Image.jpg and writes PictureSpin.pdf in the current
// directory, then opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.SetFileName("PictureSpin.pdf");
    doc.SetPageLayout(plOneColumn);
    doc.BeginDoc(true);
    doc.OutlineRoot()->AddChild("Image rotation", 0, 0);
    doc.OutlineRoot()->AddChild("Image zoom ", 0, 800);

    TPgrPage* page = doc.CurrentPage();
    page->SetFont("Arial", {fsBold, fsUnderline}, 20, 0, false);
    page->PutText(190, 20, 0, "Pagora Image Demo");
    const int image = doc.AddImage("Image.jpg", icJpeg, false, -1);

    page->SetFont("Arial", {fsUnderline}, 16, 0, false);
    page->PutText(20, 50, 0, "IMAGE ROTATION");
    for (int angle = 0; angle < 360; angle += 30) page->ShowImage(image, 300, 130, 130, 100, angle);

    page->PutText(20, 400, 0, "IMAGE ZOOM");
    page->SetFont("Times New Roman", {}, 14, 0, false);
    page->ShowImage(image, 10, 430, 380, 300, 0);
    page->PutText(180, 730, 0, "380 X 300");
    page->ShowImage(image, 430, 430, 130, 100, 0);
    page->PutText(470, 530, 0, "130 X 100");
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
