// show_metafile IN.emf|IN.wmf OUT.pdf: writes a one-page A4 document with the metafile placed on
// the page by ShowMetafile, as a program using the library would, for looking at the picture or
// measuring it against another rendering (tools/metafile-distance).
#include <pagora/PgrDoc.h>
#include <pagora/PgrMetafile.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: show_metafile IN.emf|IN.wmf OUT.pdf\n");
        return 2;
    }
    try {
        pagora::TMetafile picture;
        picture.LoadFromFile(argv[1]);
        pagora::TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(argv[2]);
        doc.BeginDoc();
        doc.CurrentPage()->ShowMetafile(picture);
        doc.EndDoc();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
