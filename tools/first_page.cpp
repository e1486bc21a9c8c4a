// Writes out/first-page.pdf: one A4 page with a framed box, the smallest use of the library.
#include <pagora/PgrDoc.h>

#include <cstdio>
#include <filesystem>

int main() {
    try {
        std::filesystem::create_directories("out");
        pagora::TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName("out/first-page.pdf");
        doc.BeginDoc();
        pagora::TPgrPage& page = *doc.CurrentPage();
        page.SetLineWidth(2);
        page.SetRGBStrokeColor(pagora::clNavy);
        page.Rectangle(72, 72, 451, 200);
        page.Stroke();
        doc.EndDoc();
        std::printf("wrote out/first-page.pdf\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
